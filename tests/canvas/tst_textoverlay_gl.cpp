// Notes as a user sees them: a shown canvas with its real GPU viewport (OpenGL on the
// test run's Xvfb) and the text overlay above it, pixels read back from the X screen.
// Covered notes, opacity and greyscale on both painters (the overlay near, the GPU
// frame's raster far), the note in edit kept sharp among rastered ones, and the
// selection frame and the rubber band above notes.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "PointerEvents.h"

#include "canvas/ImageCanvas.h"
#include "canvas/TextOverlayWidget.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QScreen>

#include <cmath>

using corvana::test::leftDrag;
using corvana::test::sendMouse;

namespace {

const QColor kBlue(56, 164, 242);      // the frame's and the rubber band's blue
const QColor kNoteRed(220, 40, 40);    // the note's own background
const QColor kImageGreen(40, 200, 60);
// The note's red as the greyscale views show it: (299 R + 587 G + 114 B) / 1000.
const QColor kNoteRedGrey(93, 93, 93);

// `over` drawn with `alpha` on top of `under` (straight alpha, opaque result).
QColor blend(QColor over, double alpha, QColor under)
{
    const auto mix = [alpha](int a, int b) { return int(std::lround(alpha * a + (1 - alpha) * b)); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

bool near(QColor a, QColor b, int tolerance = 4)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixel holding `p`.
QPoint pixelAt(QPointF p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

// The colour the X server shows at `at` (pixels of `widget`).
QColor screenPixel(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    return widget->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

QByteArray describe(QColor got, QColor wanted)
{
    return QStringLiteral("got (%1, %2, %3), wanted (%4, %5, %6)")
        .arg(got.red()).arg(got.green()).arg(got.blue())
        .arg(wanted.red()).arg(wanted.green()).arg(wanted.blue())
        .toUtf8();
}

// Waits for the screen to show `wanted` at `at` in the canvas's viewport, and checks
// that it still does once both layers, GPU frame and overlay, have been drawn anew: a
// look that only lasts until one layer catches up with the other does not count.
#define COMPARE_SCREEN(board, at, wanted)                                                                 \
    do {                                                                                                    \
        const QPoint where_ = (at);                                                                         \
        const QColor wanted_ = (wanted);                                                                    \
        QTRY_VERIFY2_WITH_TIMEOUT(near(screenPixel((board).view(), where_), wanted_),                      \
                                  describe(screenPixel((board).view(), where_), wanted_), 5000);          \
        (board).canvas.repaintViewport();                                                                   \
        QVERIFY2(near(screenPixel((board).view(), where_), wanted_),                                        \
                 describe(screenPixel((board).view(), where_), wanted_));                                   \
    } while (false)

// A shown canvas at 100 % with one wide note at its design size, red and four lines
// tall, whose box is plain background right of its one word.
struct Board
{
    ImageCanvas canvas;
    MovableTextItem *note = nullptr;

    Board()
    {
        canvas.resize(520, 380);
        canvas.show();
        canvas.setTransform(QTransform());
        note = canvas.addTextItemAt(QStringLiteral("Note\n\n\n"), QPointF(0, 0));
        note->setScale(1);
        note->setBackgroundColor(kNoteRed);
        note->setWrapWidth(300);
        note->setWrapEnabled(true);
        canvas.scene->clearSelection();
        canvas.centerOn(note->sceneBoundingRect().center());
    }
    QWidget *view() { return canvas.viewport(); }
    // A scene point in viewport pixels.
    QPoint at(QPointF scene) const { return canvas.viewportTransform().map(scene).toPoint(); }
    // The note's box in scene coordinates.
    QRectF noteBox() const { return note->sceneBoundingRect(); }
    // Centre of a corner handle of the selection frame (0 top-left .. 3 bottom-right).
    QPointF handle(int corner) const
    {
        return canvas.selectionFrame.handleRects(canvas.viewportTransform()).at(corner).center();
    }
    bool ready()
    {
        return QTest::qWaitForWindowExposed(&canvas) && canvas.rhiViewport && canvas.textOverlay;
    }
    // Shows the board at `zoom`, the note's centre in the middle of the view.
    void zoomTo(double zoom)
    {
        canvas.setTransform(QTransform::fromScale(zoom, zoom));
        canvas.centerOn(note->sceneBoundingRect().center());
        canvas.repaintViewport();
    }
    // Whether the last GPU frame drew `text` as a raster.
    bool rastered(MovableTextItem *text) const { return canvas.rhiViewport->textRastered.value(text, false); }
    // A point on the note's plain red part, right of its word (scene coordinates).
    QPointF plainPart() const { return noteBox().center() + QPointF(60, 10); }
};

// The screen's pixels under the widget-local rectangle.
QImage screenArea(QWidget *widget, QRect area)
{
    const QPoint global = widget->mapToGlobal(area.topLeft());
    return widget->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Mean difference per channel between two images of one size, over the pixels where
// `reference` differs from `plain` (the glyphs of a note on its plain background).
double glyphDifference(const QImage &got, const QImage &reference, QColor plain)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QColor r = reference.pixelColor(x, y);
            if (near(r, plain, 24))
                continue;
            const QColor g = got.pixelColor(x, y);
            sum += std::abs(r.red() - g.red()) + std::abs(r.green() - g.green()) + std::abs(r.blue() - g.blue());
            count += 3;
        }
    }
    return count > 0 ? sum / count : -1;
}

} // namespace

class TestTextOverlayGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    // A note with a photo stacked above its right half shows its left half and the photo
    // on the right; a photo below it, or a group's background above it, hides nothing.
    void coveredNoteShowsItsUncoveredPart_data()
    {
        QTest::addColumn<QString>("cover");
        QTest::addColumn<QColor>("rightHalf");
        QTest::newRow("image above") << QStringLiteral("image above") << kImageGreen;
        QTest::newRow("turned image above") << QStringLiteral("turned image above") << kImageGreen;
        QTest::newRow("image below") << QStringLiteral("image below") << kNoteRed;
        QTest::newRow("group above") << QStringLiteral("group above") << kNoteRed;
    }
    void coveredNoteShowsItsUncoveredPart()
    {
        QFETCH(QString, cover);
        QFETCH(QColor, rightHalf);
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QRectF box = board.noteBox();
        // A photo over the right half of the note, reaching past it above and below.
        QRectF right(box.center().x(), box.top() - 20, box.width() / 2 + 20, box.height() + 40);
        if (cover == QLatin1String("turned image above"))
            right.setWidth(right.height()); // a square turned a quarter about its centre covers itself
        auto *image = new MovableImageItem(corvana::test::solidImage(right.size().toSize(), kImageGreen));
        if (cover == QLatin1String("group above")) {
            // The group's member lies away from the note; its extent covers the right half.
            image->setPos(box.bottomRight() + QPointF(200, 200));
            board.canvas.addItem(image);
            auto *group = new GroupItem(&board.canvas);
            board.canvas.addGroupItem(group);
            group->addItem(image);
            group->setExtent(group->mapRectFromScene(right));
            group->setZValue(board.note->zValue() + 1);
        } else {
            image->setPos(right.topLeft());
            board.canvas.addItem(image);
            image->setZValue(board.note->zValue() + (cover == QLatin1String("image below") ? -1 : 1));
            if (cover == QLatin1String("turned image above")) {
                image->setTransformOriginPoint(right.width() / 2, right.height() / 2);
                image->setRotation(90);
            }
        }
        QVERIFY(!board.rastered(board.note));

        const double y = box.center().y() + 10;
        COMPARE_SCREEN(board, board.at(QPointF(box.left() + box.width() / 4, y)), kNoteRed);
        COMPARE_SCREEN(board, board.at(QPointF(box.left() + box.width() * 3 / 4, y)), rightHalf);
        // Beyond the note the photo shows wherever it is.
        if (cover != QLatin1String("group above"))
            COMPARE_SCREEN(board, board.at(QPointF(box.left() + box.width() * 3 / 4, box.top() - 10)), kImageGreen);
    }

    // The note's own opacity and the whole-board greyscale reach the screen whether the
    // overlay paints the note (at 100 %) or the GPU frame draws its raster (at 35 %).
    void opacityAndGreyscaleApplyToNotes_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("rastered");
        QTest::addColumn<QString>("effect");
        QTest::newRow("overlay, opacity 0.5") << 1.0 << false << QStringLiteral("opacity");
        QTest::newRow("overlay, greyscale all") << 1.0 << false << QStringLiteral("greyscale");
        QTest::newRow("raster, opacity 0.5") << 0.35 << true << QStringLiteral("opacity");
        QTest::newRow("raster, greyscale all") << 0.35 << true << QStringLiteral("greyscale");
    }
    void opacityAndGreyscaleApplyToNotes()
    {
        QFETCH(double, zoom);
        QFETCH(bool, rastered);
        QFETCH(QString, effect);
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        board.zoomTo(zoom);
        const QColor background = board.canvas.canvasColor;
        QTRY_COMPARE(board.rastered(board.note), rastered);
        COMPARE_SCREEN(board, board.at(board.plainPart()), kNoteRed);

        QColor wanted;
        if (effect == QLatin1String("opacity")) {
            board.note->setOpacity(0.5);
            wanted = blend(kNoteRed, 0.5, background);
        } else {
            board.canvas.greyscaleAll = true;
            board.canvas.repaintViewport();
            wanted = kNoteRedGrey;
        }
        COMPARE_SCREEN(board, board.at(board.plainPart()), wanted);
        QCOMPARE(board.rastered(board.note), rastered);
    }

    // Far out, where notes are drawn from the GPU frame's rasters, the note being edited
    // is left to the overlay: its letters on screen are those of the vector paint, while
    // an unedited twin beside it shows its raster's softer letters.
    void noteInEditStaysSharpWhereOthersAreRastered()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        board.note->setPlainText(QStringLiteral("Edit me here\n\n\n"));
        board.note->setBackgroundColor(kNoteRed);
        auto *twin = new MovableTextItem(*board.note);
        twin->setScale(board.note->scale());
        twin->setPos(board.note->pos() + QPointF(0, board.noteBox().height() + 40));
        board.canvas.addItem(twin);
        board.canvas.setTransform(QTransform::fromScale(0.45, 0.45));
        board.canvas.centerOn(board.noteBox().united(twin->sceneBoundingRect()).center());
        board.canvas.repaintViewport();
        QTRY_VERIFY(board.rastered(board.note) && board.rastered(twin));

        // A real double-click on the note's plain part edits it.
        const QPoint on = board.at(board.plainPart());
        QTest::mouseDClick(board.view(), Qt::LeftButton, {}, on);
        QTRY_VERIFY(board.canvas.textInEdit == board.note);
        QTRY_VERIFY(!board.rastered(board.note));
        QVERIFY(board.rastered(twin));
        COMPARE_SCREEN(board, on, kNoteRed);

        // What the overlay paints: the edited note, not its rastered twin.
        const QImage overlay = board.canvas.textOverlay->grab().toImage();
        // The boxes less their edges, and less the frame's handles at the sides of the
        // selected note.
        const auto inner = [&](MovableTextItem *text) {
            return text->deviceTransform(board.canvas.viewportTransform())
                .mapRect(text->boundingRect())
                .toAlignedRect()
                .adjusted(8, 2, -8, -2);
        };
        const QRect noteArea = inner(board.note);
        const QRect twinArea = inner(twin);
        QVERIFY(near(overlay.pixelColor(noteArea.center()), kNoteRed));
        QCOMPARE(overlay.pixelColor(twinArea.center()).alpha(), 0);

        // The letters on screen against the note's vector paint at this zoom: the edited
        // note matches it closely, the raster of the twin clearly less.
        const auto reference = [&](MovableTextItem *text, QRect area) {
            QImage image(area.size(), QImage::Format_RGB32);
            image.fill(board.canvas.canvasColor);
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            painter.translate(-area.topLeft());
            painter.setWorldTransform(text->deviceTransform(board.canvas.viewportTransform()), true);
            text->paintText(&painter);
            return image;
        };
        board.canvas.repaintViewport();
        const double edited
            = glyphDifference(screenArea(board.view(), noteArea), reference(board.note, noteArea), kNoteRed);
        const double rasteredTwin
            = glyphDifference(screenArea(board.view(), twinArea), reference(twin, twinArea), kNoteRed);
        qInfo("mean glyph difference: edited %.1f, rastered twin %.1f", edited, rasteredTwin);
        QVERIFY(edited >= 0 && rasteredTwin >= 0);
        QVERIFY2(edited < 8 && rasteredTwin > 2 * edited, qPrintable(QStringLiteral("edited %1, twin %2").arg(edited).arg(rasteredTwin)));
    }

    // The overlay draws the notes on the board as they come and go, also inside a group
    // that leaves the board and comes back with an undo; a note deleted for good leaves
    // nothing behind, and one made in its place shows.
    void noteComesAndGoesWithItsGroup()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QPoint plain = board.at(board.plainPart());
        COMPARE_SCREEN(board, plain, kNoteRed);
        const auto gone = [&board, plain] {
            board.canvas.repaintViewport();
            QTRY_VERIFY2_WITH_TIMEOUT(!near(screenPixel(board.view(), plain), kNoteRed),
                                      describe(screenPixel(board.view(), plain), board.canvas.canvasColor), 5000);
        };

        board.canvas.selectItems(std::vector<QGraphicsItem *>{board.note});
        board.canvas.groupSelected();
        QVERIFY(GroupItem::fromItem(board.note->parentItem()));
        COMPARE_SCREEN(board, plain, kNoteRed);
        // The group leaves the board with the note in it, and comes back.
        board.canvas.selectItems(std::vector<QGraphicsItem *>{board.note->parentItem()});
        board.canvas.deleteSelected();
        QVERIFY(!board.note->scene());
        gone();
        board.canvas.undoStack->undo();
        QCOMPARE(board.note->scene(), board.canvas.scene);
        COMPARE_SCREEN(board, plain, kNoteRed);

        // Deleted for good: the undo entries that held it are dropped.
        board.canvas.undoStack->redo();
        QVERIFY(!board.note->scene());
        board.canvas.undoStack->clear();
        board.note = nullptr;
        gone();
        MovableTextItem *again = board.canvas.addTextItemAt(QStringLiteral("Again\n\n\n"), QPointF(0, 0));
        again->setScale(1);
        again->setBackgroundColor(kNoteRed);
        again->setWrapWidth(300);
        again->setWrapEnabled(true);
        board.note = again;
        board.canvas.scene->clearSelection();
        COMPARE_SCREEN(board, board.at(board.plainPart()), kNoteRed);
        // Deleted while on the board, as a scene deletes its items when it goes.
        delete again;
        board.note = nullptr;
        gone();
    }

    // The overlay repaints only while it has something to show or something to clear:
    // the frame of a photo goes from the screen with the selection, and the board shows
    // through where it was.
    void frameLeavesTheScreenWithTheSelection()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QColor background = board.canvas.canvasColor;
        const QRectF box = board.noteBox();
        // A board with a photo only: nothing but the frame is left to the overlay.
        board.canvas.scene->removeItem(board.note);
        delete board.note;
        board.note = nullptr;
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(120, 80), kImageGreen));
        image->setPos(box.center() - QPointF(60, 40));
        board.canvas.addItem(image);

        QTest::mouseClick(board.view(), Qt::LeftButton, {}, board.at(box.center()));
        QVERIFY(image->isSelected());
        QVERIFY(board.canvas.selectionFrame.valid);
        const QPoint corner = pixelAt(board.handle(0) + QPointF(-3, -3));
        QTRY_VERIFY2_WITH_TIMEOUT(near(screenPixel(board.view(), corner), blend(kBlue, 0.9, background)),
                                  describe(screenPixel(board.view(), corner), blend(kBlue, 0.9, background)), 5000);

        // Let go by the program (as an undo step does), with no repaint asked of the layers:
        // the GPU frame that follows brings the overlay along.
        image->setSelected(false);
        QVERIFY(!board.canvas.selectionFrame.valid);
        QTRY_VERIFY2_WITH_TIMEOUT(near(screenPixel(board.view(), corner), background),
                                  describe(screenPixel(board.view(), corner), background), 5000);
    }

    // A selected note's own corner handles: over the note where the disc covers the
    // box, and over the board (drawn once, at the frame's 90 %) where it does not.
    void noteHandlesShowAboveTheNote()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        QTest::mouseClick(board.view(), Qt::LeftButton, {}, board.at(board.noteBox().center()));
        QVERIFY(board.note->isSelected());
        QVERIFY(board.canvas.selectionFrame.valid);

        const QColor background = board.canvas.canvasColor;
        COMPARE_SCREEN(board, pixelAt(board.handle(3) + QPointF(-3, -3)), blend(kBlue, 0.9, kNoteRed));
        COMPARE_SCREEN(board, pixelAt(board.handle(0) + QPointF(-3, -3)), blend(kBlue, 0.9, background));
        // Away from the frame the note is itself.
        COMPARE_SCREEN(board, board.at(board.noteBox().center() + QPointF(60, 10)), kNoteRed);
    }

    // An image stacked below a note, selected: the note hides the image, but not the
    // image's handle that lies on the note.
    void handlesOfAnItemBelowShowAboveTheNote()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QRectF note = board.noteBox();
        const QPointF corner = note.topLeft() + QPointF(150, 40); // on the note's plain part
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(120, 80), kImageGreen));
        image->setPos(corner - QPointF(120, 80));
        image->setZValue(board.note->zValue() - 1);
        board.canvas.addItem(image);

        // Selected with a click where it shows above the note.
        QTest::mouseClick(board.view(), Qt::LeftButton, {}, board.at(corner - QPointF(60, 60)));
        QVERIFY(image->isSelected());
        QVERIFY(!board.note->isSelected());

        COMPARE_SCREEN(board, board.at(corner - QPointF(60, 60)), kImageGreen);
        COMPARE_SCREEN(board, board.at(corner - QPointF(60, 20)), kNoteRed);
        const QPointF handle = board.handle(3);
        QCOMPARE(handle.toPoint(), board.at(corner));
        COMPARE_SCREEN(board, pixelAt(handle + QPointF(3, 3)), blend(kBlue, 0.9, kNoteRed));
    }

    // The rubber band's light blue over a note, and over the board beside it.
    void rubberBandShowsAboveTheNote()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QRectF note = board.noteBox();
        const QPoint from = board.at(note.bottomLeft() + QPointF(-40, 40));
        const QPoint to = board.at(note.topLeft() + QPointF(200, 20));
        leftDrag(board.view(), from, from + QPoint(20, -20), to, false);
        QVERIFY(!board.canvas.rubberBandRect().isNull());

        const QColor background = board.canvas.canvasColor;
        COMPARE_SCREEN(board, board.at(note.topLeft() + QPointF(150, 40)), blend(kBlue, 0.15, kNoteRed));
        COMPARE_SCREEN(board, board.at(note.bottomLeft() + QPointF(-20, 20)), blend(kBlue, 0.15, background));
        sendMouse(board.view(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        COMPARE_SCREEN(board, board.at(note.bottomLeft() + QPointF(-20, 20)), background);
    }
};

CORVANA_TEST_MAIN(TestTextOverlayGl)
#include "tst_textoverlay_gl.moc"
