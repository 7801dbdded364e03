/*
 * Drives the real main window through X input with two pasted images, and checks that the board,
 * the screen, saved files and the title's modified mark agree. state() reads the scene and
 * fileState() a project file into the same BoardState, so the two can be compared; expectScreen
 * turns such a state into expected pixel colours. openWindow has to come first, then pasteAThenB,
 * which sets the uuids by which both readers tell A and B from copies. A failed check returns only
 * from its own helper, so calls are wrapped in RETURN_IF_FAILED.
 */
#include "TwoImageBoard.h"

#include "BoardFixtures.h"
#include "BoardXInput.h"
#include "ModalDialogs.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "TestMain.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ToolMode.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineF>
#include <QUndoStack>
#include <QtTest/QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <tuple>

namespace corvana::test {

namespace {

// Points well inside an image, as fractions of its sides (clear of the frame's handles
// and of a stroke's width).
const QPointF kInsideFractions[] = {{0.2, 0.25}, {0.8, 0.25}, {0.2, 0.75}, {0.8, 0.75}, {0.5, 0.5}};

// The image's own point `local` (pixels of the image) in the scene, by its corners.
QPointF placed(const ImagePlace &p, QPointF local)
{
    // u and v are the scene vectors of one image pixel along the top and left sides, so rotation
    // and scale come in through the corners. An unrotated image 100 wide whose top side spans 200
    // scene units has u = (2, 0), and local x = 50 lands 100 units from the corner. The width and
    // height must not be zero.
    const QPointF u = (p.corners[1] - p.corners[0]) / p.w;
    const QPointF v = (p.corners[3] - p.corners[0]) / p.h;
    return p.corners[0] + u * local.x() + v * local.y();
}

// The image's corners grown by `margin` scene units around its centre.
QPolygonF widened(const ImagePlace &p, double margin)
{
    const QPointF centre = insidePoint(p, QPointF(0.5, 0.5));
    QPolygonF out;
    for (const QPointF &c : p.corners) {
        const QLineF arm(centre, c);
        // pointAt takes a fraction of the line and accepts values above 1: an arm of 100 units
        // with a margin of 15 gives 1.15, a point 15 units beyond the corner.
        out << arm.pointAt((arm.length() + margin) / arm.length());
    }
    return out;
}

ImagePlace placeOf(const MovableImageItem *item)
{
    ImagePlace p;
    p.onBoard = true;
    p.shown = item->isVisible();
    p.x = item->pos().x();
    p.y = item->pos().y();
    p.rotation = item->rotation();
    p.scale = item->scale();
    p.opacity = item->opacity();
    p.flipped = item->flippedH;
    p.w = item->fullSize.width();
    p.h = item->fullSize.height();
    const QRectF r = item->boundingRect();
    // The order top-left, top-right, bottom-right, bottom-left is relied on by placed(), which
    // takes corner 1 as the end of the top side and corner 3 as the end of the left side.
    p.corners << item->mapToScene(r.topLeft()) << item->mapToScene(r.topRight()) << item->mapToScene(r.bottomRight())
              << item->mapToScene(r.bottomLeft());
    return p;
}

// `colour` drawn at `opacity` over `under`.
QColor over(QColor colour, double opacity, QColor under)
{
    // At opacity 0.25 a channel of 200 over 100 gives 50 + 75 = 125.
    const auto mix = [opacity](int top, int bottom) { return int(std::lround(opacity * top + (1 - opacity) * bottom)); };
    return QColor(mix(colour.red(), under.red()), mix(colour.green(), under.green()), mix(colour.blue(), under.blue()));
}

} // namespace

bool ImagePlace::operator==(const ImagePlace &o) const
{
    if (onBoard != o.onBoard || shown != o.shown)
        return false;
    // Two images off the board are equal whatever their other fields hold, as those describe
    // nothing then.
    if (!onBoard)
        return true;
    // The corners are left out on purpose of the comparison: fileState() does not fill them, and a
    // state read from a file must be able to equal one read from the scene.
    return covers(o) && std::abs(opacity - o.opacity) < 0.001 && flipped == o.flipped && w == o.w && h == o.h;
}

bool ImagePlace::covers(const ImagePlace &o) const
{
    // Position, rotation and scale are compared with small tolerances, because numbers that went
    // through a file or through undo may differ in their last digits. Opacity, mirroring and size
    // do not count here, so a duplicate with another opacity still covers its original.
    return onBoard && o.onBoard && std::abs(x - o.x) < 0.01 && std::abs(y - o.y) < 0.01
        && std::abs(rotation - o.rotation) < 0.01 && std::abs(scale - o.scale) < 0.0001;
}

QString ImagePlace::text() const
{
    if (!onBoard)
        return QStringLiteral("off the board");
    return QStringLiteral("%1%2x%3 at (%4, %5) turned %6 scaled %7 opacity %8%9")
        .arg(shown ? QString() : QStringLiteral("hidden "))
        .arg(w)
        .arg(h)
        .arg(x, 0, 'f', 1)
        .arg(y, 0, 'f', 1)
        .arg(rotation, 0, 'f', 1)
        .arg(scale, 0, 'f', 3)
        .arg(opacity, 0, 'f', 3)
        .arg(flipped ? QStringLiteral(" mirrored") : QString());
}

bool StrokePlace::operator==(const StrokePlace &o) const
{
    // The pen's smoothing may add the last few points when the stroke ends.
    constexpr double kSlack = 6.0;
    // The comparison is strict on all four sides: a left edge moved from 100 to 105 still matches,
    // one moved to 106 does not.
    return std::abs(extent.left() - o.extent.left()) < kSlack && std::abs(extent.top() - o.extent.top()) < kSlack
        && std::abs(extent.right() - o.extent.right()) < kSlack
        && std::abs(extent.bottom() - o.extent.bottom()) < kSlack;
}

bool BoardState::operator==(const BoardState &o) const
{
    // Strokes are compared in their list order, copies are not; the equal number of copies checked
    // here lets the matching below work in one direction.
    if (!(a == o.a && b == o.b && strokes == o.strokes && copies.size() == o.copies.size()))
        return false;
    QList<ImagePlace> unmatched = o.copies;
    for (const ImagePlace &copy : copies) {
        const qsizetype at = unmatched.indexOf(copy);
        if (at < 0)
            return false;
        // A matched copy is taken out so that it cannot match twice: two copies at one place need
        // two at that place in the other state.
        unmatched.removeAt(at);
    }
    return true;
}

QString BoardState::text() const
{
    QStringList lines{QStringLiteral("A %1").arg(a.text()), QStringLiteral("B %1").arg(b.text())};
    for (const StrokePlace &s : strokes) {
        lines << QStringLiteral("stroke over (%1, %2)-(%3, %4)")
                     .arg(s.extent.left(), 0, 'f', 0)
                     .arg(s.extent.top(), 0, 'f', 0)
                     .arg(s.extent.right(), 0, 'f', 0)
                     .arg(s.extent.bottom(), 0, 'f', 0);
    }
    for (const ImagePlace &copy : copies)
        lines << QStringLiteral("copy %1").arg(copy.text());
    return QLatin1Char('[') + lines.join(QStringLiteral("; ")) + QLatin1Char(']');
}

QString trailText(const QList<BoardState> &trail)
{
    QStringList lines;
    for (const BoardState &s : trail)
        lines << s.text();
    return lines.join(QStringLiteral(" | "));
}

QPointF insidePoint(const ImagePlace &p, QPointF fraction)
{
    // The size cancels out against the division in placed(), so (0.5, 0.5) is the middle of the
    // image at any scale or rotation. The place needs its corners, which placeOf() fills.
    return placed(p, QPointF(fraction.x() * p.w, fraction.y() * p.h));
}

TwoImageBoard::TwoImageBoard(const QString &folder)
    : folder(folder)
{
}

TwoImageBoard::~TwoImageBoard()
{
    closeWindow();
}

void TwoImageBoard::openWindow()
{
    QVERIFY(xdotoolAvailable());
    repeatRate = std::make_unique<XAutoRepeatRate>(400, 30);
    QVERIFY(repeatRate->isSet());
    QVERIFY(openShownMainWindow(window, canvas, view));
    // xdotool sends keys to whichever window has the focus, so nothing may be typed before this
    // window is the active one.
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kBoardInputWaitMs);
}

void TwoImageBoard::closeWindow()
{
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // The item pointers are dropped before the window goes, since the images belong to its scene.
    forget();
    if (window)
        closeShownMainWindow(window);
    canvas = nullptr;
    view = nullptr;
    repeatRate.reset();
}

void TwoImageBoard::resetBetweenCases(const QStringList &heldKeys)
{
    // Keys and buttons pressed through X stay down after a case that failed halfway, and would
    // turn the next case's input into shortcuts or drags.
    for (const QString &key : heldKeys + QStringList{QStringLiteral("ctrl"), QStringLiteral("shift")})
        xdotool({QStringLiteral("keyup"), key});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    dropPendingPollers();
    // Popups go first, then modal dialogs; either would keep input from the main window. Both
    // loops ask again after each close, as one may have been opened on top of another.
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    while (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
    // Input and dialogs are cleaned up even without a window; what follows needs the canvas.
    if (!window)
        return;
    if (!window->isVisible())
        QVERIFY(showWithGpuBoard(*window));
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kBoardInputWaitMs);
    if (canvas->toolMode != ModeIdle)
        canvas->cancelActiveTool();
    // Out of the pen's create mode, which cancelling leaves.
    if (canvas->toolMode == ModeCreate)
        xdotool({QStringLiteral("key"), QStringLiteral("d")});
    // The key releases sent above arrive as X events, so the canvas learns of them only while the
    // event loop runs. The board is cleared once no hold key is left.
    QTRY_VERIFY_WITH_TIMEOUT(canvas->heldHoldKeys.isEmpty(), kBoardInputWaitMs);
    canvas->clearCanvas();
    canvas->undoStack->clear();
    window->setCurrentFile(QString());
    forget();
}

void TwoImageBoard::pasteAThenB(QList<BoardState> *seen)
{
    forget();
    // The history is emptied after the board, so that the two pastes are its only entries; the
    // count of 2 below depends on it.
    canvas->clearCanvas();
    canvas->undoStack->clear();
    resetBoardView(canvas, QPointF(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kBoardInputWaitMs);
    const QPoint centre = view->rect().center();
    // The paste points lie 220 pixels left and right of the view's centre, 440 apart, and both 80
    // above it.
    a = pasteAt(canvas, solidImage(kImageSize, kRed), centre + QPoint(-220, -80));
    QVERIFY2(a, "Ctrl+V pasted no image A");
    b = pasteAt(canvas, solidImage(kImageSize, kBlue), centre + QPoint(220, -80));
    QVERIFY2(b && b != a, "Ctrl+V pasted no image B");
    // The uuids are kept as text because state() and fileState() compare them with ids in the
    // scene and in the manifest, without needing the pointers.
    aId = a->uuid.toString(QUuid::WithoutBraces);
    bId = b->uuid.toString(QUuid::WithoutBraces);
    QCOMPARE(canvas->undoStack->count(), 2);
    const BoardState pastedB = state();
    // The state between the two pastes is not read from the board but derived: the final state
    // with B taken off. `seen` so receives the empty board, A alone, then A and B, in the order in
    // which the history passes them.
    BoardState pastedA = pastedB;
    pastedA.b = ImagePlace();
    *seen << BoardState() << pastedA << pastedB;
    RETURN_IF_FAILED(expectScreen(pastedB, {pastedA}, QStringLiteral("after the pastes")));
}

void TwoImageBoard::clickToSelectAlone(MovableImageItem *item)
{
    const QRectF r = item->boundingRect();
    // The click falls on the middle of the width, four fifths down: for a bounding rectangle of
    // 200 x 100 at the origin, the point (100, 80). Going through mapToScene keeps it on the image
    // when that is turned or scaled.
    RETURN_IF_FAILED(clickAt(canvas, onScreen(item->mapToScene(QPointF(r.left() + 0.5 * r.width(),
                                                                        r.top() + 0.8 * r.height())))));
    // Being selected is not enough: the selection must hold this item alone and the frame must be
    // valid before a caller can go on to use it.
    QTRY_VERIFY_WITH_TIMEOUT(item->isSelected() && canvas->scene->selectedItems().size() == 1
                                 && canvas->selectionFrame.valid,
                             kBoardInputWaitMs);
}

void TwoImageBoard::forget()
{
    a = b = nullptr;
    aId.clear();
    bId.clear();
}

BoardState TwoImageBoard::state() const
{
    BoardState s;
    // Ascending order lists the lowest item first, so strokes and copies are collected in stacking
    // order. Since BoardState compares strokes in order, a changed stacking of strokes shows as a
    // different state.
    for (QGraphicsItem *item : canvas->scene->items(Qt::AscendingOrder)) {
        if (auto *stroke = dynamic_cast<DrawItem *>(item)) {
            QPolygonF points;
            // A stroke's points are in its own coordinates; mapping them one by one gives its
            // extent in the scene even when the stroke was moved or turned. The extent covers the
            // points, not the width of the pen.
            for (const QPointF &p : stroke->points)
                points << stroke->mapToScene(p);
            if (!points.isEmpty())
                s.strokes << StrokePlace{points.boundingRect()};
        } else if (auto *image = dynamic_cast<MovableImageItem *>(item);
                   image && !image->isTextItem() && !image->isAnnotationItem() && !image->isTableItem()) {
            // An image that has neither remembered uuid counts as a copy. After forget() both ids
            // are empty, and the images on the board are then all copies.
            const QString id = image->uuid.toString(QUuid::WithoutBraces);
            if (id == aId)
                s.a = placeOf(image);
            else if (id == bId)
                s.b = placeOf(image);
            else
                s.copies << placeOf(image);
        }
    }
    return s;
}

BoardState TwoImageBoard::fileState(const QString &path) const
{
    const QJsonObject manifest = readManifest(path);
    BoardState s;
    for (const QJsonValue &value : manifest.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        const QString id = item.value(QStringLiteral("uuid")).toString();
        ImagePlace copy;
        // The fields are written straight into A, B or the local `copy`; only that last case has
        // to be appended once it is filled in.
        ImagePlace *place = id == aId ? &s.a : id == bId ? &s.b : &copy;
        place->onBoard = true;
        place->shown = !item.value(QStringLiteral("hidden")).toBool();
        place->x = item.value(QStringLiteral("x")).toDouble();
        place->y = item.value(QStringLiteral("y")).toDouble();
        place->rotation = item.value(QStringLiteral("rotation")).toDouble();
        place->scale = item.value(QStringLiteral("scale")).toDouble();
        // An item without an opacity entry counts as fully opaque; the other numbers fall back to
        // 0 and the flags to false.
        place->opacity = item.value(QStringLiteral("opacity")).toDouble(1.0);
        place->flipped = item.value(QStringLiteral("flipped_h")).toBool();
        place->w = item.value(QStringLiteral("w")).toInt();
        place->h = item.value(QStringLiteral("h")).toInt();
        if (place == &copy)
            s.copies << copy;
    }
    for (const QJsonValue &value : manifest.value(QStringLiteral("strokes")).toArray()) {
        const QJsonObject stroke = value.toObject();
        const QPointF at(stroke.value(QStringLiteral("x")).toDouble(), stroke.value(QStringLiteral("y")).toDouble());
        QPolygonF points;
        for (const QJsonValue &point : stroke.value(QStringLiteral("points")).toArray()) {
            const QJsonArray xy = point.toArray();
            // Stroke points are stored relative to the stroke's position: at (100, 50), a point
            // (10, 5) lies at (110, 55) in the scene. No rotation or scale is applied here.
            points << at + QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
        }
        s.strokes << StrokePlace{points.boundingRect()};
    }
    return s;
}

QPoint TwoImageBoard::onScreen(QPointF scenePoint) const
{
    return canvas->mapFromScene(scenePoint);
}

void TwoImageBoard::expectScreen(const BoardState &s, const QList<BoardState> &others, const QString &when)
{
    const auto check = [&](QPointF scenePoint, const std::function<bool(QColor)> &ok, QColor wanted,
                           const QString &what) {
        const QPoint at = onScreen(scenePoint);
        // The pixel is read again until it fits or the time runs out, because painting follows a
        // change of the scene later. The macro returns from this lambda only, which is why the
        // calls below are wrapped in RETURN_IF_FAILED.
        QTRY_VERIFY2_WITH_TIMEOUT(ok(screenPixel(view, at)),
                                  qPrintable(QStringLiteral("%1: %2 at (%3, %4): %5")
                                                 .arg(when, what)
                                                 .arg(at.x())
                                                 .arg(at.y())
                                                 .arg(QString::fromUtf8(describeColours(screenPixel(view, at), wanted)))),
                                  kBoardInputWaitMs);
    };
    const QColor board = canvas->canvasColor;
    QList<QPolygonF> shownAreas;
    // A copy lying exactly over A (a duplicate) is drawn over it: A's colour under the
    // copy's. A copy elsewhere shows over the board.
    QList<std::tuple<ImagePlace, QColor, QString>> shown;
    if (s.a.shown) {
        QColor aShows = over(kRed, s.a.opacity, board);
        for (const ImagePlace &copy : s.copies) {
            // Copies over A are blended one after the other, each onto the colour reached so far.
            // A hidden copy changes nothing.
            if (copy.shown && copy.covers(s.a))
                aShows = over(kRed, copy.opacity, aShows);
            else if (copy.shown)
                shown.append({copy, over(kRed, copy.opacity, board), QStringLiteral("a copy of A")});
        }
        shown.append({s.a, aShows, QStringLiteral("A")});
    }
    if (s.b.shown)
        shown.append({s.b, over(kBlue, s.b.opacity, board), QStringLiteral("B")});
    for (const auto &[place, seen, name] : std::as_const(shown)) {
        // The margin of 15 scene units keeps the later checks for bare board away from the edge of
        // an image, where its selection frame may be drawn.
        shownAreas << widened(place, 15.0);
        for (const QPointF &fraction : kInsideFractions) {
            // Five points an image are tried, so an image that is cut off or partly covered fails
            // even when its middle looks right.
            RETURN_IF_FAILED(check(insidePoint(place, fraction),
                                   [seen](QColor c) { return nearColour(c, seen, 10); }, seen, name));
        }
    }
    const auto strokeMiddle = [](const StrokePlace &stroke) { return stroke.extent.center(); };
    for (const StrokePlace &stroke : s.strokes) {
        // The strokes of these tests run straight across, so the middle of their extent
        // lies on the line; the pen is white.
        RETURN_IF_FAILED(check(strokeMiddle(stroke), [board](QColor c) { return !nearColour(c, board, 40); },
                               Qt::white, QStringLiteral("stroke")));
    }
    // Tells whether a place that should be empty can be judged by its pixel: under an image that
    // is shown now, the board's colour cannot be expected.
    const auto clearOfShown = [&](QPointF p) {
        for (const QPolygonF &area : std::as_const(shownAreas)) {
            if (area.containsPoint(p, Qt::OddEvenFill))
                return false;
        }
        return true;
    };
    for (const BoardState &other : others) {
        for (const ImagePlace &place : QList<ImagePlace>{other.a, other.b} + other.copies) {
            // Places that still hold an equal image are skipped, as are images hidden in the other
            // state. What remains was left, hidden or changed. An image that differs just in
            // opacity passes this test too, but its middle lies inside the area shown now and is
            // left out below.
            if (!place.shown || place == s.a || place == s.b || s.copies.contains(place))
                continue;
            const QPointF middle = insidePoint(place, QPointF(0.5, 0.5));
            if (clearOfShown(middle)) {
                RETURN_IF_FAILED(check(middle, [board](QColor c) { return nearColour(c, board, 10); }, board,
                                       QStringLiteral("the board")));
            }
        }
        // When the other state has more strokes, its last one is taken as the one gone from the
        // board, and its middle must show the board's colour.
        if (other.strokes.size() > s.strokes.size()) {
            const QPointF middle = strokeMiddle(other.strokes.last());
            if (clearOfShown(middle)) {
                RETURN_IF_FAILED(check(middle, [board](QColor c) { return nearColour(c, board, 10); }, board,
                                       QStringLiteral("the board (no stroke)")));
            }
        }
    }
}

void TwoImageBoard::expectSavedFile(const BoardState &s, const QString &when)
{
    // The counter gives each save a name of its own. A failed check returns before the file is
    // removed, which leaves it in the folder for inspection.
    const QString file = folder + QStringLiteral("/walk-%1.crv").arg(++savedFiles);
    SaveError error;
    QVERIFY2(CrvFormat::saveFull(file, canvas, {}, &error), qPrintable(error.message));
    const BoardState saved = fileState(file);
    QVERIFY2(saved == s, qPrintable(QStringLiteral("%1: the file holds %2, the board shows %3")
                                        .arg(when, saved.text(), s.text())));
    QFile::remove(file);
}

void TwoImageBoard::expectMarkAgreesWithFile(const QString &project, const QString &when)
{
    // Without a project file the board is compared with an empty one: an unsaved board with
    // nothing on it must carry no mark.
    const BoardState inFile = project.isEmpty() ? BoardState() : fileState(project);
    const BoardState now = state();
    const bool marked = window->windowTitle().contains(QLatin1Char('*'));
    // The mark is tied to the content, in both directions: a title with an asterisk over a board
    // equal to the file fails, and so does one without it over a board that differs.
    QVERIFY2(marked == !(now == inFile),
             qPrintable(QStringLiteral("%1: the title \"%2\", the board %3, the file %4")
                            .arg(when, window->windowTitle(), now.text(),
                                 project.isEmpty() ? QStringLiteral("(none)") : inFile.text())));
}

void TwoImageBoard::quitAsksAndStays()
{
    // The first step stores the dialog here and the second waits for it to go; a QPointer turns
    // null by itself if the dialog is deleted.
    QPointer<QWidget> question;
    RETURN_IF_FAILED(runXInputScript({
        opening({QStringLiteral("Ctrl+Q asks about unsaved changes"), xdoKey(QStringLiteral("ctrl+q")),
                 unsavedChangesAsked(&question)}),
        {QStringLiteral("Escape answers Cancel"), xdoKey(QStringLiteral("Escape")),
         [&] { return closedOrHidden(&question)() && !QApplication::activeModalWidget(); }},
    }));
    QVERIFY(window->isVisible());
}

void TwoImageBoard::saveByKeyInto(const QString &path)
{
    // The window is given its path first, so that Ctrl+S has a file to write to.
    window->setCurrentFile(path);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    // A file that exists may still be in the middle of being written, so the clean history and the
    // end of the board's operation are awaited as well.
    QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->isClean() && QFile::exists(path) && canvas->boardOperationDepth == 0,
                             kBoardInputWaitMs);
    QVERIFY(!window->windowTitle().contains(QLatin1Char('*')));
}

QList<XInputScript::Step> TwoImageBoard::saveAsSteps(const QString &path)
{
    const QFileInfo file(path);
    // This is set when the list is built, not when it runs, so steps for another folder should not
    // be built in between.
    QSettings().setValue(QStringLiteral("lastSaveDir"), file.absolutePath());
    // Noted by the first step, read by the later ones while the script runs.
    auto dialog = std::make_shared<QPointer<QWidget>>();
    const auto nameField = [dialog] {
        return *dialog ? (*dialog)->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    };
    const QString name = file.completeBaseName();
    return {
        opening({QStringLiteral("Ctrl+Shift+S opens Save As with the keyboard"), xdoKey(QStringLiteral("ctrl+shift+s")),
                 activeWindowIs(QStringLiteral("QFileDialog"), QStringLiteral("Save Project As"), dialog.get())}),
        {QStringLiteral("the file's name typed over the proposed one"),
         {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("type"), QStringLiteral("--delay"),
          QStringLiteral("20"), name},
         [nameField, name] {
             QLineEdit *field = nameField();
             return field && field->text() == name;
         }},
        {QStringLiteral("Return saves"), xdoKey(QStringLiteral("Return")),
         [this, dialog, path] {
             return closedOrHidden(dialog.get())() && QFile::exists(path) && canvas->undoStack->isClean()
                    && canvas->boardOperationDepth == 0
                    && QFileInfo(window->currentProjectPath()) == QFileInfo(path);
         },
         {}, kDialogOpensMs},
    };
}

void TwoImageBoard::expectUndoLeavesTheFile(const QString &project, const BoardState &previous)
{
    QUndoStack *stack = canvas->undoStack;
    // The save must have been the last thing to happen, with at least one entry in the history:
    // from index 5 the undo has to reach 4, and the redo 5 again.
    const int index = stack->index();
    QVERIFY(stack->isClean());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
    QTRY_VERIFY_WITH_TIMEOUT(stack->index() == index - 1, kBoardInputWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains(QLatin1Char('*')), kBoardInputWaitMs);
    QVERIFY2(state() == previous, qPrintable(QStringLiteral("one undo after the save: %1, not %2")
                                                 .arg(state().text(), previous.text())));
    // Here the file is read again and compared with the undone board, which shows that the undo
    // changed the board and not the file.
    RETURN_IF_FAILED(expectMarkAgreesWithFile(project, QStringLiteral("one undo after the save")));
    // Cancelling the question must leave the history alone, or the redo that follows has nothing
    // to go back to.
    RETURN_IF_FAILED(quitAsksAndStays());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")}));
    QTRY_VERIFY_WITH_TIMEOUT(stack->index() == index, kBoardInputWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().contains(QLatin1Char('*')), kBoardInputWaitMs);
    RETURN_IF_FAILED(expectMarkAgreesWithFile(project, QStringLiteral("redo after the save's undo")));
}

void TwoImageBoard::walkHistory(const BoardState &now, const QList<BoardState> &seen, bool redoLeft,
                                const QString &project, bool onlySeen)
{
    // Undo to the start of the history and redo to its end: every state the user saw
    // comes by; undo ends on the empty board and redo on the board the history ends with.
    const BoardState empty;
    // The walk starts with the present state, because undo notes only what comes after it.
    QList<BoardState> walk{now};
    const auto note = [&] { walk << state(); };
    RETURN_IF_FAILED(stepHistory(canvas, true, note));
    QVERIFY2(walk.last() == empty, qPrintable(QStringLiteral("undo ends at %1").arg(walk.last().text())));
    // The length after undoing is kept so that the check below can tell whether redo added states
    // of its own.
    const qsizetype undone = walk.size();
    RETURN_IF_FAILED(stepHistory(canvas, false, note));
    for (const BoardState &s : seen) {
        QVERIFY2(walk.contains(s), qPrintable(QStringLiteral("undo and redo never come back to %1: %2")
                                                  .arg(s.text(), trailText(walk))));
    }
    QVERIFY2(walk.size() > undone, "redo did nothing");
    // With onlySeen the comparison also runs the other way: a state in the walk that the user was
    // not shown, such as a half-finished step, is a failure.
    if (onlySeen) {
        for (const BoardState &s : std::as_const(walk)) {
            QVERIFY2(s == now || seen.contains(s), qPrintable(QStringLiteral("undo and redo come to %1, never seen: %2")
                                                                  .arg(s.text(), trailText(walk))));
        }
    }
    // With redoLeft the history goes on past `now`, so redo rightly ends at a later state and this
    // check does not apply.
    if (!redoLeft)
        QVERIFY2(walk.last() == now, qPrintable(QStringLiteral("redo ends at %1, not at %2")
                                                    .arg(walk.last().text(), now.text())));
    // The screen, a saved file and the modified mark at each state, back down the history
    // once more.
    const QString atEnd = QStringLiteral("at the end of the history");
    RETURN_IF_FAILED(expectScreen(walk.last(), seen, atEnd));
    RETURN_IF_FAILED(expectSavedFile(walk.last(), atEnd));
    RETURN_IF_FAILED(expectMarkAgreesWithFile(project, atEnd));
    QUndoStack *stack = canvas->undoStack;
    // This loop leaves the board at the start of its history, with everything undone; a caller
    // that needs a later state has to redo.
    while (stack->canUndo()) {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        const int before = stack->index();
        QTRY_VERIFY_WITH_TIMEOUT(stack->index() == before - 1, kBoardInputWaitMs);
        const BoardState s = state();
        // Four entries with the index at 3 read as "1 entries back".
        const QString when = QStringLiteral("%1 entries back").arg(stack->count() - stack->index());
        RETURN_IF_FAILED(expectScreen(s, seen, when));
        RETURN_IF_FAILED(expectSavedFile(s, when));
        // The mark is judged against `project`, not against the file just written by
        // expectSavedFile, so that extra save must not make the board count as saved.
        RETURN_IF_FAILED(expectMarkAgreesWithFile(project, when));
    }
}

} // namespace corvana::test
