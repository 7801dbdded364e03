#include "TestMain.h"

#include "TextSpacing.h"
#include "canvas/ImageCanvas.h"
#include "canvas/TextOverlayWidget.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

struct PixelCount
{
    int inside = 0;  // painted pixels within the item's mapped box
    int outside = 0; // painted pixels anywhere else
    int coloured = 0; // painted pixels inside whose red differs from green
};

PixelCount countPainted(const QImage &image, const QRect &box)
{
    PixelCount count;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            if (box.contains(x, y)) {
                ++count.inside;
                if (qAbs(qRed(p) - qGreen(p)) > 8)
                    ++count.coloured;
            } else {
                ++count.outside;
            }
        }
    }
    return count;
}

} // namespace

class TestTextOverlay : public QObject
{
    Q_OBJECT

private slots:
    void overlayCoversViewportAboveEverything();
    void paintsTextInsideItsBox_data();
    void paintsTextInsideItsBox();
    void rasteredTextIsLeftToTheGpuFrame();
    void imageAboveHidesTextBelowDoesNot();
    void mirroredTableHidesTextWhereItsButtonsAreDrawn();
    void lettersKeepTheFontsOwnSpacingAtEveryZoom_data();
    void lettersKeepTheFontsOwnSpacingAtEveryZoom();
    void selectionFrameIsPaintedAboveTheNote();
    void clickPassesThroughToTheCanvas();
    void linkBadgePixmapIsBuiltOncePerState();

private:
    // A shown canvas of a known size with one note centred at scene (0, 0).
    struct Board
    {
        ImageCanvas canvas;
        MovableTextItem *text = nullptr;
        Board()
        {
            canvas.resize(480, 360);
            canvas.show();
            text = canvas.addTextItemAt(QStringLiteral("Hello overlay\nsecond line"), QPointF(0, 0));
            text->setBackgroundColor(QColor(220, 40, 40));
            // Unselected: the overlay paints no selection frame.
            canvas.scene->clearSelection();
            canvas.centerOn(0, 0);
        }
        QRect mappedBox() const
        {
            return text->deviceTransform(canvas.viewportTransform()).mapRect(text->boundingRect()).toAlignedRect();
        }
        QImage grabOverlay() const { return canvas.textOverlay->grab().toImage(); }
    };
};

void TestTextOverlay::overlayCoversViewportAboveEverything()
{
    Board board;
    TextOverlayWidget *overlay = board.canvas.textOverlay;
    QVERIFY(overlay);
    QCOMPARE(overlay->parentWidget(), board.canvas.viewport());
    QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(overlay->geometry(), board.canvas.viewport()->rect());
    board.canvas.resize(300, 500);
    QCOMPARE(overlay->geometry(), board.canvas.viewport()->rect());
}

void TestTextOverlay::paintsTextInsideItsBox_data()
{
    QTest::addColumn<bool>("greyscale");
    QTest::newRow("colour") << false;
    QTest::newRow("greyscale") << true;
}

void TestTextOverlay::paintsTextInsideItsBox()
{
    QFETCH(bool, greyscale);
    Board board;
    board.canvas.greyscaleAll = greyscale;
    const QRect box = board.mappedBox();
    QVERIFY(!box.isEmpty());
    QVERIFY(board.canvas.viewport()->rect().contains(box));

    const PixelCount count = countPainted(board.grabOverlay(), box.adjusted(-1, -1, 1, 1));
    // The box is filled: most of its pixels are painted, nothing beyond it.
    QVERIFY2(count.inside > box.width() * box.height() / 2, qPrintable(QString::number(count.inside)));
    QCOMPARE(count.outside, 0);
    if (greyscale)
        QCOMPARE(count.coloured, 0);
    else
        QVERIFY(count.coloured > box.width() * box.height() / 2);

    // The text itself: light glyph pixels on the red box.
    const QImage image = board.grabOverlay().convertToFormat(QImage::Format_ARGB32);
    int light = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            light += qGreen(image.pixel(x, y)) > 160 ? 1 : 0;
    QVERIFY(light > 20);
}

void TestTextOverlay::rasteredTextIsLeftToTheGpuFrame()
{
    Board board;
    // A GPU viewport that is never shown stands in for the frame's record.
    RhiViewport gpu(&board.canvas);
    board.canvas.rhiViewport = &gpu;
    gpu.textRastered.insert(board.text, true);
    const PixelCount rastered = countPainted(board.grabOverlay(), board.mappedBox());
    gpu.textRastered.insert(board.text, false);
    const PixelCount vector = countPainted(board.grabOverlay(), board.mappedBox());
    board.canvas.rhiViewport = nullptr;

    QCOMPARE(rastered.inside + rastered.outside, 0);
    QVERIFY(vector.inside > 0);
}

void TestTextOverlay::imageAboveHidesTextBelowDoesNot()
{
    Board board;
    const QRectF sceneBox = board.text->sceneBoundingRect();
    // An image covering the right half of the note, stacked above it.
    QImage pixels(qCeil(sceneBox.width() / 2), qCeil(sceneBox.height()) + 20, QImage::Format_ARGB32);
    pixels.fill(Qt::blue);
    auto *above = new MovableImageItem(pixels);
    above->setPos(sceneBox.center().x(), sceneBox.top() - 10);
    above->setZValue(board.text->zValue() + 1);
    board.canvas.scene->addItem(above);

    const QRect box = board.mappedBox();
    const QRect leftHalf(box.left(), box.top(), box.width() / 2 - 2, box.height());
    const QRect rightHalf(box.center().x() + 2, box.top(), box.width() / 2 - 2, box.height());
    QImage image = board.grabOverlay();
    QVERIFY(countPainted(image.copy(leftHalf), image.copy(leftHalf).rect()).inside > 0);
    QCOMPARE(countPainted(image.copy(rightHalf), image.copy(rightHalf).rect()).inside, 0);

    // Another note stacked above both, away from them, changes nothing for the first.
    MovableTextItem *top = board.canvas.addTextItemAt(QStringLiteral("on top"), QPointF(0, 120));
    top->setZValue(board.text->zValue() + 2);
    board.canvas.scene->clearSelection();
    QVERIFY(!top->sceneBoundingRect().intersects(above->sceneBoundingRect()));
    image = board.grabOverlay();
    QVERIFY(countPainted(image.copy(leftHalf), image.copy(leftHalf).rect()).inside > 0);
    QCOMPARE(countPainted(image.copy(rightHalf), image.copy(rightHalf).rect()).inside, 0);
    const QRect topBox = top->deviceTransform(board.canvas.viewportTransform()).mapRect(top->boundingRect()).toAlignedRect();
    QVERIFY(board.canvas.viewport()->rect().contains(topBox));
    QVERIFY(countPainted(image.copy(topBox), image.copy(topBox).rect()).inside > 0);

    // Below the note it hides nothing.
    above->setZValue(board.text->zValue() - 1);
    image = board.grabOverlay();
    QVERIFY(countPainted(image.copy(rightHalf), image.copy(rightHalf).rect()).inside > 0);
}

void TestTextOverlay::mirroredTableHidesTextWhereItsButtonsAreDrawn()
{
    Board board;
    const QRectF note = board.text->sceneBoundingRect();
    // A table flipped left to right, above the note, its column buttons shown: they are
    // drawn over the grid's left edge, which lies on the note's centre, with the grid
    // itself below the note.
    auto *table = new TableItem(2, 2);
    table->setFlippedH(true);
    table->showColumnButtons = true;
    table->setZValue(board.text->zValue() + 1);
    board.canvas.scene->addItem(table);
    table->setPos(note.center().x(), note.bottom() + 1);
    const QList<QRectF> shown = table->shownRects();
    QCOMPARE(shown.size(), 3); // the grid, the buttons, the accent line
    const QRectF buttons = table->mapRectToScene(shown.at(1));
    QVERIFY2(note.intersects(buttons), "the buttons are drawn over the note");

    const QTransform view = board.canvas.viewportTransform();
    const QRect hidden = view.mapRect(buttons & note).toAlignedRect().adjusted(2, 2, -2, -2);
    QVERIFY(!hidden.isEmpty());
    const QImage image = board.grabOverlay();
    QCOMPARE(countPainted(image.copy(hidden), image.copy(hidden).rect()).inside, 0);
    // The rest of the note shows.
    const QRect left = view.mapRect(QRectF(note.left(), note.top(), buttons.left() - note.left(), note.height()))
                           .toAlignedRect()
                           .adjusted(2, 2, -2, -2);
    QVERIFY(countPainted(image.copy(left), image.copy(left).rect()).inside > 0);
}

void TestTextOverlay::lettersKeepTheFontsOwnSpacingAtEveryZoom_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("tolerance"); // view pixels
    QTest::newRow("100 %") << 1.0 << 1;
    QTest::newRow("400 %") << 4.0 << 2;
}

// The note's letters stand where QTextLayout puts the same text in the same font with
// the font's own advances: to the pixel at 100 %, and scaled with the note at 400 %.
void TestTextOverlay::lettersKeepTheFontsOwnSpacingAtEveryZoom()
{
    QFETCH(double, zoom);
    QFETCH(int, tolerance);
    Board board;
    const QString text = QStringLiteral("for the text with");
    board.text->setPlainText(text);
    board.text->setScale(1);
    // On black, like the reference, so that both inks cross the threshold alike.
    board.text->setBackgroundColor(Qt::black);
    board.canvas.resize(720, 240); // wide enough for the note at 400 %
    board.canvas.setTransform(QTransform::fromScale(zoom, zoom));
    board.canvas.centerOn(board.text->sceneBoundingRect().center());
    QVERIFY(board.canvas.viewport()->rect().contains(board.mappedBox()));
    const QImage overlay = board.grabOverlay();

    QImage reference(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    reference.setDevicePixelRatio(overlay.devicePixelRatio());
    reference.fill(Qt::black);
    QPainter painter(&reference);
    painter.setTransform(board.text->deviceTransform(board.canvas.viewportTransform()));
    corvana::test::drawReferenceLine(&painter, text, corvana::test::firstCharacterFont(board.text->textDocument()),
                                     QPointF(0, 0));
    painter.end();

    const QList<corvana::test::InkRun> wanted = corvana::test::lightInkRuns(reference);
    QVERIFY(wanted.size() > 10); // letters and words apart
    const QString mismatch = corvana::test::inkRunMismatch(corvana::test::lightInkRuns(overlay), wanted, tolerance);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// The frame's box and handles of a selected note are painted after the note: the
// handle discs in the frame's blue at 90 % over the note's red.
void TestTextOverlay::selectionFrameIsPaintedAboveTheNote()
{
    Board board;
    board.text->setScale(1);
    board.text->setSelected(true);
    QVERIFY(board.canvas.selectionFrame.valid);
    const QImage image = board.grabOverlay().convertToFormat(QImage::Format_ARGB32);
    const QList<QRectF> handles = board.canvas.selectionFrame.handleRects(board.canvas.viewportTransform());
    QCOMPARE(handles.size(), 4);
    const QColor wanted(qRound(0.9 * 56 + 0.1 * 220), qRound(0.9 * 164 + 0.1 * 40), qRound(0.9 * 242 + 0.1 * 40));
    // The pixel holding a point 3 px inside the box at each corner: within the disc,
    // clear of the box's sides and of the note's rounded corner.
    const QPointF inward[4] = {{3, 3}, {-3, 3}, {3, -3}, {-3, -3}};
    for (int i = 0; i < 4; ++i) {
        const QPointF p = handles.at(i).center() + inward[i];
        const QColor got = image.pixelColor(qFloor(p.x()), qFloor(p.y()));
        QVERIFY2(qAbs(got.red() - wanted.red()) <= 3 && qAbs(got.green() - wanted.green()) <= 3
                     && qAbs(got.blue() - wanted.blue()) <= 3 && got.alpha() == 255,
                 qPrintable(QStringLiteral("corner %1: got %2").arg(i).arg(got.name(QColor::HexArgb))));
    }
}

void TestTextOverlay::clickPassesThroughToTheCanvas()
{
    Board board;
    board.canvas.scene->clearSelection();
    QVERIFY(!board.text->isSelected());
    QVERIFY(QTest::qWaitForWindowExposed(&board.canvas));
    const QPoint at = board.mappedBox().center();
    QCOMPARE(board.canvas.viewport()->childAt(at), nullptr);
    QTest::mouseClick(board.canvas.viewport(), Qt::LeftButton, {}, at);
    QVERIFY(board.text->isSelected());
}

void TestTextOverlay::linkBadgePixmapIsBuiltOncePerState()
{
    const QPixmap on = TextOverlayWidget::linkBadgePixmap(true, 14, 1.5);
    QCOMPARE(on.size(), QSize(21, 21));
    QCOMPARE(on.devicePixelRatio(), 1.5);
    QCOMPARE(TextOverlayWidget::linkBadgePixmap(true, 14, 1.5).cacheKey(), on.cacheKey());
    QVERIFY(TextOverlayWidget::linkBadgePixmap(false, 14, 1.5).cacheKey() != on.cacheKey());

    // White where the icon is, transparent elsewhere.
    const QImage image = on.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200) {
                ++opaque;
                QVERIFY(qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240);
            }
        }
    }
    QVERIFY(opaque > 0);
}

CORVANA_TEST_MAIN(TestTextOverlay)
#include "tst_textoverlay.moc"
