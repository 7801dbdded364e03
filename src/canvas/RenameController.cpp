/*
 * Runs the inline renaming of images, from the canvas slot that gathers the selection to the one
 * that pushes the undo command. beginRename() hands the images to start(), keys then edit one
 * shared name through handleKey(), and paint() draws the labels from that state. commit() pairs
 * the images with their numbered names, resets the controller and passes the pairs to
 * renameImages(). Images are kept as uuids and resolved again through liveItems(), so the state
 * between events holds no item pointers that could dangle.
 */
#include "canvas/RenameController.h"

#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "canvas/SelectionOrder.h"
#include "canvas/TextOverlayWidget.h"
#include "commands/PlacementCommands.h"
#include "items/MovableImageItem.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>

namespace {

// Label look, in overlay pixels.
constexpr int kFontPixelSize = 14;
constexpr double kPadX = 8.0;
constexpr double kPadY = 4.0;
constexpr int kBlinkMs = 530;

// The number suffix of the image at `index` (0-based): "_" and index + 1 zero-padded.
QString numberSuffix(int index, int width)
{
    // Index 0 with width 2 gives "_01"; index 99 with width 3 gives "_100".
    return QStringLiteral("_%1").arg(index + 1, width, 10, QLatin1Char('0'));
}

} // namespace

RenameController::RenameController(ImageCanvas *renameCanvas)
    : QObject(renameCanvas)
    , canvas(renameCanvas)
{
    blinkTimer.setInterval(kBlinkMs);
    connect(&blinkTimer, &QTimer::timeout, this, &RenameController::blink);
    // Both widgets are watched because shortcut overrides can reach either one, while mouse
    // presses on the board arrive at the viewport.
    canvas->installEventFilter(this);
    canvas->viewport()->installEventFilter(this);
    // An undo, redo or delete may take an image being named off the board.
    connect(canvas->undoStack, &QUndoStack::indexChanged, this, [this] {
        // Idle controllers have nothing to prune, and commit() relies on this check when its
        // rename changes the undo stack.
        if (active)
            prune();
    });
}

bool RenameController::eventFilter(QObject *watched, QEvent *event)
{
    if (!active)
        return QObject::eventFilter(watched, event);
    // Every key belongs to the name: no window shortcut may act on the board meanwhile
    // (Delete would delete the images being renamed).
    if (event->type() == QEvent::ShortcutOverride && (watched == canvas || watched == canvas->viewport())) {
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of
        // triggering a shortcut.
        event->accept();
        return true;
    }
    // A press on the board applies the names before it selects or starts anything.
    if (event->type() == QEvent::MouseButtonPress && watched == canvas->viewport())
        commit();
    // The press is not consumed after the commit, so the same click goes on to do its normal work
    // on the board.
    return QObject::eventFilter(watched, event);
}

void RenameController::start(const std::vector<MovableImageItem *> &images)
{
    if (images.empty())
        return;
    // Must come before the new state is filled in, since cancelling clears the uuids and the name.
    if (active)
        cancel();
    items.clear();
    // The pointers are read here without a check, so the caller must pass no null entries.
    for (MovableImageItem *image : images)
        items.push_back(image->uuid);
    // With the whole name selected, the first typed character replaces it; the caret at the end
    // matters once an arrow key drops the selection.
    selectAll = true;
    pristine = true;
    name = defaultName(images.front());
    caret = int(name.size());
    active = true;
    caretVisible = true;
    blinkTimer.start();
    canvas->showHint(QCoreApplication::translate("QObject", "Type a new name  \u2022  Enter to apply  \u2022  Esc to cancel"),
                     0);
    repaintOverlay();
}

// Finds the images with a hash filled in one pass over the scene, then follows the stored uuids so
// that the result keeps the rename order rather than the scene's stacking order.
std::vector<MovableImageItem *> RenameController::liveItems() const
{
    std::vector<MovableImageItem *> live;
    if (items.empty())
        return live;
    // One walk over the board for all of them: a rename may name hundreds of images.
    QHash<QUuid, MovableImageItem *> onBoard;
    const QSet<QUuid> wanted(items.begin(), items.end());
    for (QGraphicsItem *item : canvas->scene->items()) {
        MovableImageItem *board = boardItemOf(item);
        if (board && wanted.contains(board->uuid))
            onBoard.insert(board->uuid, board);
    }
    for (const QUuid &uuid : items) {
        // The hash yields null for a uuid that was not found, which is how images off the board
        // drop out.
        if (MovableImageItem *board = onBoard.value(uuid))
            live.push_back(board);
    }
    return live;
}

// Comparing sizes is enough, because the live list can only lose entries. Call it only while a
// rename is active: an idle controller has no uuids and would get true.
bool RenameController::prune()
{
    const std::vector<MovableImageItem *> live = liveItems();
    if (live.size() == items.size())
        return true;
    items.clear();
    for (MovableImageItem *image : live)
        items.push_back(image->uuid);
    if (items.empty()) {
        cancel();
        return false;
    }
    // Numbers follow the position in the list: when the first of three images leaves, the label
    // that read _02 becomes _01.
    repaintOverlay();
    return true;
}

bool RenameController::handleKey(QKeyEvent *event)
{
    if (!active)
        return false;
    event->accept();
    // The rename may have just ended here, yet the key still counts as used so that it does not
    // act on the board.
    if (!prune())
        return true;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Empties the name, since the selection is either the whole name or nothing. Clearing pristine
    // makes the labels switch to the typed name, here blank, with their numbers.
    const auto removeSelection = [this] {
        name.clear();
        caret = 0;
        selectAll = false;
        pristine = false;
    };
    switch (key) {
    case Qt::Key_Escape:
        cancel();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commit();
        return true;
    case Qt::Key_Backspace:
        if (selectAll) {
            removeSelection();
        } else {
            // Nothing precedes the caret, so the name stays untouched and an unedited rename
            // remains pristine.
            if (caret == 0)
                return true;
            name.remove(caret - 1, 1);
            --caret;
            pristine = false;
        }
        caretVisible = true;
        repaintOverlay();
        return true;
    case Qt::Key_Delete:
        if (selectAll) {
            removeSelection();
        } else {
            if (caret >= name.size())
                return true;
            name.remove(caret, 1);
            pristine = false;
        }
        caretVisible = true;
        repaintOverlay();
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        // Moving the caret is not an edit: pristine stays set, and Enter straight afterwards
        // renames nothing.
        selectAll = false;
        caret = key == Qt::Key_Home ? 0 : int(name.size());
        caretVisible = true;
        repaintOverlay();
        return true;
    case Qt::Key_Left:
        moveCaret(-1);
        return true;
    case Qt::Key_Right:
        moveCaret(1);
        return true;
    default:
        break;
    }
    // Handled before the text insertion below, so Control combinations other than A and V are
    // swallowed without typing anything.
    if (mods & Qt::ControlModifier) {
        if (key == Qt::Key_A) {
            selectAll = true;
            repaintOverlay();
        } else if (key == Qt::Key_V) {
            const QString pasted = QGuiApplication::clipboard()->text();
            if (!pasted.isEmpty())
                insertText(pasted);
        }
        return true;
    }
    if (mods & Qt::AltModifier)
        return true;
    // Keys without printable text, such as Tab or the function keys, end here unused. Only the
    // first character is tested; insertText() filters the rest.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint())
        insertText(text);
    return true;
}

void RenameController::insertText(const QString &text)
{
    // Characters no file name may hold, dropped rather than replaced.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1F]"));
    QString clean = text;
    clean.remove(QLatin1Char('\n'));
    clean.remove(QLatin1Char('\r'));
    clean.remove(forbidden);
    // A paste made up solely of dropped characters leaves the name, the selection and pristine as
    // they were.
    if (clean.isEmpty())
        return;
    if (selectAll) {
        name.clear();
        caret = 0;
        selectAll = false;
    }
    pristine = false;
    // The insert position must lie within 0 to the name's length. With "cat" and the caret at 3,
    // pasting "_a:b" inserts "_ab" and leaves the caret at 6.
    caret = std::clamp(caret, 0, int(name.size()));
    name.insert(caret, clean);
    caret += int(clean.size());
    caretVisible = true;
    repaintOverlay();
}

void RenameController::moveCaret(int delta)
{
    // The caret moves from its stored position even when the whole name was selected: right after
    // starting with "photo", Left goes from 5 to 4.
    selectAll = false;
    caret = std::clamp(caret + delta, 0, int(name.size()));
    caretVisible = true;
    repaintOverlay();
}

void RenameController::blink()
{
    // Pruning on the timer also catches images removed without a change of the undo index, at the
    // latest by the next blink.
    if (!active || !prune())
        return;
    caretVisible = !caretVisible;
    repaintOverlay();
}

int RenameController::numberWidth() const
{
    // 5 images give width 2 and 120 give width 3, so the numbers of one rename have equal length
    // and sort in order as text.
    const int count = std::max(int(items.size()), 1);
    return std::max(2, int(QString::number(count).size()));
}

QString RenameController::defaultName(const MovableImageItem *item)
{
    if (!item)
        return QString();
    // An earlier rename wins over the source path, so renaming again starts from the current
    // export name.
    if (!item->exportName.isEmpty())
        return item->exportName;
    const QString source = item->sourcePath;
    QString result;
    if (source.isEmpty() || source == QLatin1String("clipboard")) {
        result = QStringLiteral("clipboard");
    } else if (source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
               || source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        // Takes the last path segment with percent escapes decoded, without query or fragment. A
        // path ending in a slash gives an empty string and falls through to "image".
        result = QUrl(source, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    } else {
        // The part after the last separator, either kind (paths saved on Windows too).
        const qsizetype cut = std::max(source.lastIndexOf(QLatin1Char('/')), source.lastIndexOf(QLatin1Char('\\')));
        // A missing separator yields -1, so a bare name is kept whole. For "C:\pics\cat.png" the
        // cut is 7 and the result "cat.png", extension included.
        result = source.mid(cut + 1);
    }
    return result.isEmpty() ? QStringLiteral("image") : result;
}

void RenameController::commit()
{
    if (!active)
        return;
    // Resolved before finish(), which clears the uuids and the name that the pairs are built from.
    const std::vector<MovableImageItem *> live = liveItems();
    const QString trimmed = name.trimmed();
    std::vector<std::pair<MovableImageItem *, QString>> pairs;
    if (!pristine && !trimmed.isEmpty()) {
        // Numbered over the images still on the board.
        items.clear();
        // numberWidth() counts this list, so it must hold only live images: if one of 100 has
        // gone, the width is 2 instead of 3.
        for (MovableImageItem *image : live)
            items.push_back(image->uuid);
        const int width = numberWidth();
        for (int i = 0; i < int(live.size()); ++i)
            pairs.emplace_back(live[i], trimmed + numberSuffix(i, width));
    }
    // Ends the rename before the names are applied, so the controller is already idle when the
    // undo stack reports the new command.
    finish();
    if (!pairs.empty())
        canvas->renameImages(pairs);
}

void RenameController::cancel()
{
    if (!active)
        return;
    finish();
}

void RenameController::finish()
{
    // Cleared first, so that a paint or undo signal arriving from here on finds an idle controller
    // and returns early.
    active = false;
    blinkTimer.stop();
    caretVisible = false;
    items.clear();
    name.clear();
    caret = 0;
    selectAll = true;
    pristine = true;
    canvas->hideHint();
    repaintOverlay();
}

void RenameController::repaintOverlay()
{
    if (canvas->textOverlay)
        canvas->textOverlay->update();
}

// While pristine, each image shows its own default name and the shared name is ignored; the first
// edit makes the labels switch together. The suffix pointer is written in both cases and must not
// be null.
QString RenameController::labelText(const MovableImageItem *item, int index, QString *suffix) const
{
    if (pristine) {
        suffix->clear();
        return defaultName(item);
    }
    *suffix = numberSuffix(index, numberWidth());
    return name;
}

void RenameController::paint(QPainter *painter, const QTransform &view)
{
    if (!active)
        return;
    const std::vector<MovableImageItem *> live = liveItems();
    if (live.empty())
        return;
    QFont font;
    font.setPixelSize(kFontPixelSize);
    const QFontMetricsF metrics(font);
    const double lineHeight = metrics.height();
    const double ascent = metrics.ascent();

    painter->save();
    // Labels are laid out in overlay pixels and keep their size at any zoom; the view transform
    // serves only to place their centres.
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setFont(font);

    const auto drawLabel = [&](int index) {
        const MovableImageItem *item = live[index];
        const bool first = index == 0;
        QString suffix;
        const QString text = labelText(item, index, &suffix);
        const double e = metrics.horizontalAdvance(text);
        const double f = suffix.isEmpty() ? 0.0 : metrics.horizontalAdvance(suffix);
        // Maps the middle of the item's own box to view pixels, so the label also stays centred on
        // rotated or scaled images.
        const QPointF centre = item->deviceTransform(view).map(item->boundingRect().center());
        // Name and suffix are centred as one unit: widths of 100 and 24 make a label 140 wide,
        // starting 70 to the left of the centre.
        const QRectF label(centre.x() - (e + f) / 2 - kPadX, centre.y() - lineHeight / 2 - kPadY, e + f + 2 * kPadX,
                           lineHeight + 2 * kPadY);
        painter->setPen(first ? QPen(QColor(0x00, 0x78, 0xD7), 1.6) : QPen(QColor(0x3a, 0x3a, 0x3a), 1.0));
        painter->setBrush(QColor(37, 37, 37, 235));
        painter->drawRoundedRect(label, 5, 5);
        const double x = label.left() + kPadX;
        // Drawing text at a point places its baseline there, so the ascent is added to the top of
        // the centred line.
        const double baseline = label.center().y() - lineHeight / 2 + ascent;
        // The highlight spans the name alone, as the number suffix is not editable.
        if (first && selectAll && e > 0)
            painter->fillRect(QRectF(x, label.top() + 2.4, e, lineHeight), QColor(0x00, 0x78, 0xD7));
        painter->setPen(QColor(0xff, 0xff, 0xff));
        painter->drawText(QPointF(x, baseline), text);
        if (!suffix.isEmpty()) {
            painter->setPen(QColor(0x9a, 0x9a, 0x9a));
            painter->drawText(QPointF(x + e, baseline), suffix);
        }
        if (first && caretVisible) {
            // Clamped to the drawn text, then measured as the width of the characters before the
            // caret.
            const int upTo = std::min(std::max(caret, 0), int(text.size()));
            const double cx = x + metrics.horizontalAdvance(text.left(upTo));
            painter->setPen(QPen(Qt::white, 1.3));
            painter->drawLine(QPointF(cx, label.top() + 2.8), QPointF(cx, label.bottom() - 2.8));
        }
    };
    // The first label last, so that it lies on top.
    for (int i = 1; i < int(live.size()); ++i)
        drawLabel(i);
    drawLabel(0);
    painter->restore();
}

// ---- the canvas's rename slots ----

void ImageCanvas::beginRename()
{
    if (rejectIfLocked())
        return;
    // A second request leaves the running rename alone; calling start() here would cancel it and
    // lose the typed name.
    if (renameController->isActive())
        return;
    std::vector<MovableImageItem *> images;
    // Walks the items in the order they were selected, which decides the numbers: the image
    // selected first gets _01 and the edit field.
    for (QGraphicsItem *item : selectionOrder->order) {
        MovableImageItem *board = boardItemOf(item);
        // Still and animated images; texts, strokes, shapes and tables carry no file name.
        if (board && !isNonRasterItem(board))
            images.push_back(board);
    }
    if (images.empty()) {
        showHint(tr("Select one or more images to rename."), 3000);
        return;
    }
    renameController->start(images);
}

void ImageCanvas::renameImages(const std::vector<std::pair<MovableImageItem *, QString>> &pairs)
{
    std::vector<RenameImagesCommand::Entry> entries;
    for (const auto &[item, newName] : pairs) {
        // Images that already carry the new name are left out, and if none remains no undo entry
        // is pushed.
        if (!item || item->exportName == newName)
            continue;
        // Stores the old name beside the new one, giving the command what it needs to go both
        // ways.
        entries.push_back({item, item->exportName, newName});
    }
    if (entries.empty())
        return;
    pushUndoCommand(new RenameImagesCommand(std::move(entries)));
}

// Scans the scene on each call and returns null for an unknown uuid. For many images use a single
// pass as liveItems() does, or the cost grows with images times items.
MovableImageItem *ImageCanvas::boardItemByUuid(const QUuid &uuid) const
{
    for (QGraphicsItem *item : scene->items()) {
        MovableImageItem *board = boardItemOf(item);
        if (board && board->uuid == uuid)
            return board;
    }
    return nullptr;
}
