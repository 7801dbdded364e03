// Round corners: the rounded image (radius limits, exact pixels between the corners,
// RGBA8888 whatever came in), the verb on a selection of every item kind as one "Round
// Corners" entry undone and redone exactly, its refusals, the radius dialog (ranges, the
// preview calls, Cancel and OK), and rounded pixels and adjusted opacities reopened from
// a saved project.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "ModalDialogs.h"
#include "TestImages.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "canvas/RoundCorners.h"
#include "commands/ImageEditCommands.h"
#include "dialogs/RoundCornersDialog.h"
#include "items/GroupItem.h"
#include "project/CrvFormat.h"
#include "widgets/DragSpinBox.h"
#include "widgets/JumpSlider.h"

#include <QDialog>
#include <QGraphicsScene>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::patternImage;
using corvana::test::whenModal;

namespace {

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

// Every pixel outside the four r x r corner boxes is byte for byte the same.
bool sameOutsideCorners(const QImage &a, const QImage &b, int r)
{
    if (a.size() != b.size() || a.format() != QImage::Format_RGBA8888 || b.format() != QImage::Format_RGBA8888)
        return false;
    const int w = a.width();
    const int h = a.height();
    for (int y = 0; y < h; ++y) {
        const bool cornerRow = y < r || y >= h - r;
        const auto *pa = reinterpret_cast<const quint32 *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const quint32 *>(b.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (cornerRow && (x < r || x >= w - r))
                continue;
            if (pa[x] != pb[x])
                return false;
        }
    }
    return true;
}

// A pattern whose alpha varies too, so that unpremultiplying round trips would show.
QImage translucentPattern(QSize size)
{
    QImage image = patternImage(size, 3);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            line[x * 4 + 3] = uchar(1 + (x * 7 + y * 13) % 255);
    }
    return image;
}

} // namespace

class TestRoundCorners : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { registerCanvasKeys(); }
    void init() { QSettings().clear(); }
    void cleanup() { corvana::test::dropPendingPollers(); }

    // The corner radius an image gets, seen in its pixels: the side pixels just past the
    // arc are whole, the ones just inside it are cut.
    void radiusIsLimitedByTheShorterSide_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("expected");
        QTest::newRow("100 x 40 at 20") << QSize(100, 40) << 20 << 20;
        QTest::newRow("100 x 40 at 50: half the shorter side") << QSize(100, 40) << 50 << 20;
        QTest::newRow("100 x 40 at 1") << QSize(100, 40) << 1 << 1;
        QTest::newRow("100 x 40 at 7") << QSize(100, 40) << 7 << 7;
        QTest::newRow("3 x 3 at 1") << QSize(3, 3) << 1 << 1;
        QTest::newRow("3 x 3 at 40") << QSize(3, 3) << 40 << 1;
        QTest::newRow("40 x 100 at 500") << QSize(40, 100) << 500 << 20;
    }
    void radiusIsLimitedByTheShorterSide()
    {
        QFETCH(QSize, size);
        QFETCH(int, radius);
        QFETCH(int, expected);
        QCOMPARE(effectiveCornerRadius(size, radius), expected);
        const QImage source = patternImage(size);
        const QImage rounded = roundedImage(source, radius);
        QCOMPARE(rounded.format(), QImage::Format_RGBA8888);
        QCOMPARE(rounded.size(), size);
        const int w = size.width();
        const int h = size.height();
        const int r = expected;
        // Along the top and left sides, at every corner (mirrored).
        const QPoint corners[4] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
        for (const QPoint &c : corners) {
            const int sx = c.x() == 0 ? 1 : -1;
            const int sy = c.y() == 0 ? 1 : -1;
            QVERIFY2(alphaAt(rounded, c.x(), c.y()) < 255, "the corner pixel is cut");
            // Past the arc the side is straight - unless the arcs of two corners meet
            // there (a radius of half the side).
            if (2 * r < w)
                QCOMPARE(alphaAt(rounded, c.x() + sx * r, c.y()), 255);
            if (2 * r < h)
                QCOMPARE(alphaAt(rounded, c.x(), c.y() + sy * r), 255);
            QVERIFY(alphaAt(rounded, c.x() + sx * (r - 1), c.y()) < 255);
            QVERIFY(alphaAt(rounded, c.x(), c.y() + sy * (r - 1)) < 255);
        }
        if (r >= 3)
            QCOMPARE(alphaAt(rounded, 0, 0), 0);
        QVERIFY(sameOutsideCorners(rounded, source, r));
        // The centre is kept.
        QCOMPARE(rounded.pixel(w / 2, h / 2), source.pixel(w / 2, h / 2));
    }

    // Whatever the stored format, the result is RGBA8888 (not premultiplied); pixels
    // between the corners keep their colour and alpha exactly, translucent ones too; in
    // the corners the colour stays and only alpha drops.
    void resultIsRgba8888AndKeepsPixelsExactly_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("RGBA8888") << int(QImage::Format_RGBA8888);
        QTest::newRow("ARGB32") << int(QImage::Format_ARGB32);
        QTest::newRow("RGB888") << int(QImage::Format_RGB888);
        QTest::newRow("Grayscale8") << int(QImage::Format_Grayscale8);
    }
    void resultIsRgba8888AndKeepsPixelsExactly()
    {
        QFETCH(int, format);
        const QImage source = translucentPattern(QSize(64, 48)).convertToFormat(QImage::Format(format));
        const QImage rounded = roundedImage(source, 10);
        QCOMPARE(rounded.format(), QImage::Format_RGBA8888);
        const QImage expected = source.convertToFormat(QImage::Format_RGBA8888);
        QVERIFY(sameOutsideCorners(rounded, expected, 10));
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const QRgb before = expected.pixel(x, y);
                const QRgb after = rounded.pixel(x, y);
                QVERIFY(qAlpha(after) <= qAlpha(before));
                if (qAlpha(after) > 0)
                    QCOMPARE(after & 0xffffff, before & 0xffffff);
            }
        }
        QVERIFY(roundedImage(QImage(), 10).isNull());
    }

    // Only still images are rounded; texts, strokes, shapes, tables, animations and groups
    // are passed over, and a selection of only those pushes nothing.
    void onlyStillImagesAreRounded_data()
    {
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("rounded");
        QTest::newRow("one image") << QList<int>{KindItem::Still} << 1;
        QTest::newRow("two images and every other kind")
            << QList<int>{KindItem::Text, KindItem::Still, KindItem::Stroke, KindItem::Shape, KindItem::Table,
                          KindItem::Animated, KindItem::Still}
            << 2;
        QTest::newRow("strokes, shapes, tables and text only")
            << QList<int>{KindItem::Stroke, KindItem::Shape, KindItem::Table, KindItem::Text} << 0;
        QTest::newRow("an animation only") << QList<int>{KindItem::Animated} << 0;
        QTest::newRow("nothing") << QList<int>{} << 0;
    }
    void onlyStillImagesAreRounded()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(int, rounded);
        ImageCanvas canvas;
        std::vector<std::pair<KindItem *, QImage>> items;
        for (int i = 0; i < kinds.size(); ++i) {
            auto *item = new KindItem(KindItem::Kind(kinds[i]), QSize(60, 40));
            item->setPos(i * 80, 0);
            canvas.addItem(item);
            item->setSelected(true);
            items.push_back({item, item->pixels});
        }
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->setSelected(true);

        canvas.roundCornersSelected();
        QCOMPARE(canvas.undoStack->count(), rounded > 0 ? 1 : 0);
        if (rounded == 0) {
            for (const auto &[item, before] : items)
                QCOMPARE(item->pixels, before);
            return;
        }
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Round Corners"));
        const auto *command = dynamic_cast<const RoundCornersCommand *>(canvas.undoStack->command(0));
        QVERIFY(command);
        QCOMPARE(int(command->editEntries().size()), rounded);
        for (const auto &[item, before] : items) {
            if (item->kind == KindItem::Still) {
                QCOMPARE(item->pixels, roundedImage(before, 20)); // the default radius
                QVERIFY(item->pixelsEdited);
            } else {
                QCOMPARE(item->pixels, before);
            }
        }
        canvas.performUndo();
        for (const auto &[item, before] : items)
            QCOMPARE(item->pixels, before);
        canvas.performRedo();
        for (const auto &[item, before] : items)
            QCOMPARE(item->pixels, item->kind == KindItem::Still ? roundedImage(before, 20) : before);
    }

    // The stored radius is used; 0 does nothing; a locked canvas refuses with its toast,
    // a running tool mode silently.
    void storedRadiusAndRefusals()
    {
        ImageCanvas canvas;
        auto *item = new MovableImageItem(patternImage(QSize(100, 40)));
        canvas.addItem(item);
        item->setSelected(true);
        const QImage before = item->pixels;

        QSettings().setValue(QStringLiteral("roundCorners/radius"), 0);
        canvas.roundCornersSelected();
        QCOMPARE(canvas.undoStack->count(), 0);

        QSettings().setValue(QStringLiteral("roundCorners/radius"), 7);
        canvas.toolMode = ModeRotate;
        canvas.roundCornersSelected();
        QCOMPARE(canvas.undoStack->count(), 0);
        canvas.toolMode = ModeIdle;

        canvas.lockApplied = true;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.roundCornersSelected();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(item->pixels, before);
        QCOMPARE(canvas.undoStack->count(), 0);
        canvas.lockApplied = false;

        canvas.roundCornersSelected();
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(item->pixels, roundedImage(before, 7));
    }

    // The command counts both sides' bytes; once released it changes nothing.
    void releasedCommandDoesNothing()
    {
        ImageCanvas canvas;
        auto *item = new MovableImageItem(patternImage(QSize(50, 30)));
        canvas.addItem(item);
        item->setSelected(true);
        canvas.roundCornersSelected();
        auto *command = const_cast<RoundCornersCommand *>(
            dynamic_cast<const RoundCornersCommand *>(canvas.undoStack->command(0)));
        QVERIFY(command);
        QCOMPARE(command->memoryBytes(), qint64(2 * 50 * 30 * 4));
        const QImage rounded = item->pixels;
        releaseUndoCommandMemory(command);
        QCOMPARE(command->memoryBytes(), qint64(0));
        command->undo();
        QCOMPARE(item->pixels, rounded);
    }

    // The slider's range starts at 0..100, or 0..stored radius when that is larger.
    void dialogSliderRange_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("sliderMax");
        QTest::addColumn<int>("start");
        QTest::newRow("nothing stored") << QVariant() << 100 << 20;
        QTest::newRow("40") << QVariant(40) << 100 << 40;
        QTest::newRow("300") << QVariant(300) << 300 << 300;
        QTest::newRow("20000: held at 9999") << QVariant(20000) << 9999 << 9999;
    }
    void dialogSliderRange()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, sliderMax);
        QFETCH(int, start);
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("roundCorners/radius"), stored);
        int seenMax = -1;
        int seenSlider = -1;
        int seenField = -1;
        QString title;
        whenModal<QDialog>([&](QDialog *dialog) {
            title = dialog->windowTitle();
            seenMax = dialog->findChild<JumpSlider *>()->maximum();
            seenSlider = dialog->findChild<JumpSlider *>()->value();
            seenField = dialog->findChild<DragSpinBox *>()->value();
            dialog->reject();
        });
        QVERIFY(!showRoundCornersDialog(nullptr, {}));
        QCOMPARE(title, QStringLiteral("Round Corners — Radius"));
        QCOMPARE(seenMax, sliderMax);
        QCOMPARE(seenSlider, start);
        QCOMPARE(seenField, start);
        QCOMPARE(QSettings().value(QStringLiteral("roundCorners/radius")), stored);
    }

    // Typing beyond the slider's end moves the end (never past 9999); slider and field
    // follow each other; the preview sees the start, every value and 0 at the close;
    // Cancel stores nothing, OK stores the field's value.
    void dialogFieldSliderPreviewAndButtons()
    {
        QSettings().setValue(QStringLiteral("roundCorners/radius"), 40);
        for (const bool accept : {false, true}) {
            QList<int> previews;
            int maxAfterTyping = -1;
            int sliderAfterTyping = -1;
            int fieldAfterSlider = -1;
            whenModal<QDialog>([&](QDialog *dialog) {
                auto *slider = dialog->findChild<JumpSlider *>();
                auto *field = dialog->findChild<DragSpinBox *>();
                field->setValue(250);
                maxAfterTyping = slider->maximum();
                sliderAfterTyping = slider->value();
                slider->setValue(75);
                fieldAfterSlider = field->value();
                for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                    if (button->text() == (accept ? QStringLiteral("OK") : QStringLiteral("Cancel")))
                        button->click();
                }
            });
            const bool result = showRoundCornersDialog(nullptr, [&previews](int r) { previews.append(r); });
            QCOMPARE(result, accept);
            QCOMPARE(maxAfterTyping, 250);
            QCOMPARE(sliderAfterTyping, 250);
            QCOMPARE(fieldAfterSlider, 75);
            QCOMPARE(previews, (QList<int>{40, 250, 75, 0}));
            QCOMPARE(roundCornersRadius(), accept ? 75 : 40);
        }
        whenModal<QDialog>([](QDialog *dialog) {
            dialog->findChild<DragSpinBox *>()->setValue(12000);
            QCOMPARE(dialog->findChild<JumpSlider *>()->maximum(), 9999);
            dialog->accept();
        });
        QVERIFY(showRoundCornersDialog(nullptr, {}));
        QCOMPARE(roundCornersRadius(), 9999);
    }

    // The gear's dialog on the canvas: the preview radius follows it and is 0 again once
    // it closes; OK rounds the selection at the new radius, Cancel changes nothing.
    void canvasSettingsPreviewAndApply()
    {
        ImageCanvas canvas;
        auto *item = new MovableImageItem(patternImage(QSize(100, 80)));
        canvas.addItem(item);
        item->setSelected(true);
        const QImage before = item->pixels;
        for (const bool accept : {false, true}) {
            int previewWhileOpen = -1;
            whenModal<QDialog>([&](QDialog *dialog) {
                dialog->findChild<DragSpinBox *>()->setValue(30);
                previewWhileOpen = canvas.roundCornerPreviewRadius;
                accept ? dialog->accept() : dialog->reject();
            });
            canvas.openRoundCornersSettings();
            QCOMPARE(previewWhileOpen, 30);
            QCOMPARE(canvas.roundCornerPreviewRadius, 0);
            QCOMPARE(canvas.undoStack->count(), accept ? 1 : 0);
            QCOMPARE(item->pixels, accept ? roundedImage(before, 30) : before);
        }
    }

    // Rounded pixels and opacities set with V come back from a saved project as they were.
    void roundedPixelsAndOpacitiesReopenIdentical()
    {
        const QString project = dir.filePath(QStringLiteral("rounded.crv"));
        ImageCanvas source;
        source.resize(800, 600);
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        source.setViewState(0, 0, 1.0);
        auto *image = new MovableImageItem(translucentPattern(QSize(120, 90)));
        image->setPos(-200, -100);
        source.addItem(image);
        auto *other = new MovableImageItem(patternImage(QSize(60, 60), 5));
        other->setPos(100, 50);
        source.addItem(other);
        image->setSelected(true);
        other->setSelected(true);
        QSettings().setValue(QStringLiteral("roundCorners/radius"), 25);
        source.roundCornersSelected();
        const QPoint start(400, 300);
        QCursor::setPos(source.viewport()->mapToGlobal(start));
        QTest::keyPress(source.viewport(), Qt::Key_V);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-45, 0)),
                         QPointF(source.viewport()->mapToGlobal(start + QPoint(-45, 0))), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(source.viewport(), &move);
        QTest::keyRelease(source.viewport(), Qt::Key_V);
        QCOMPARE(source.undoStack->count(), 2);
        QVERIFY(qFuzzyCompare(image->opacity(), 0.85));
        QVERIFY(CrvFormat::saveFull(project, &source, {}, nullptr));

        ImageCanvas loaded;
        QVERIFY(CrvFormat::load(project, &loaded, {}));
        int matched = 0;
        for (QGraphicsItem *graphicsItem : loaded.scene->items()) {
            auto *back = dynamic_cast<MovableImageItem *>(graphicsItem);
            if (!back)
                continue;
            MovableImageItem *original = back->uuid == image->uuid ? image : back->uuid == other->uuid ? other : nullptr;
            QVERIFY(original);
            QCOMPARE(back->sourceImage().convertToFormat(QImage::Format_RGBA8888), original->pixels);
            QCOMPARE(back->opacity(), original->opacity());
            ++matched;
        }
        QCOMPARE(matched, 2);
    }
};

CORVANA_TEST_MAIN(TestRoundCorners)
#include "tst_roundcorners.moc"
