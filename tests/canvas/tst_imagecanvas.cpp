/*
 * Drives real ImageCanvas objects through settings, colours, undo, item registration and
 * background mip building, and checks the public state they leave behind. Most tests build their
 * own canvas on the stack, set its fields directly to reach a state such as locked or at the undo
 * floor, call one or two methods, then read flags, signals or stored rows. Stored settings are the
 * one state shared between tests, so they are cleared before each run, and a test that needs a
 * setting writes it before constructing the canvas that should see it. Mip results arrive later
 * from a thread pool, so those tests must let the event loop turn before judging the outcome.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "dialogs/TextPreferences.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUndoStack>

namespace {

QImage filled(int w, int h, QColor c = Qt::red)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

// A command that counts its redo calls and tells when it is destroyed.
class ProbeCommand : public QUndoCommand
{
public:
    ProbeCommand(int *redos, bool *destroyed)
        : m_redos(redos)
        , m_destroyed(destroyed)
    {
        setText(QStringLiteral("Probe"));
    }
    ~ProbeCommand() override { *m_destroyed = true; }
    // QUndoStack::push() runs redo() once itself, so a command that was accepted has a count of 1
    // before anything is undone.
    void redo() override { ++*m_redos; }
    void undo() override {}

private:
    int *m_redos;
    bool *m_destroyed;
};

} // namespace

class TestImageCanvas : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so a value
    // stored by one row cannot leak into the next, and the "missing" rows really find nothing
    // stored.
    void init() { QSettings().clear(); }

    void settingsAreClampedAtTheReader_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // 64 bits wide because the largest budget, 16384 * 1048576 = 17179869184 bytes, does not
        // fit in an int.
        QTest::addColumn<qint64>("expected");
        // The step limit is held between 5 and 1000: 0 and 3 are raised to 5, 6 passes unchanged,
        // 5000 drops to 1000, and an absent value gives 100.
        QTest::newRow("steps 0") << "undo/maxSteps" << QVariant(0) << qint64(5);
        QTest::newRow("steps 3") << "undo/maxSteps" << QVariant(3) << qint64(5);
        QTest::newRow("steps 6") << "undo/maxSteps" << QVariant(6) << qint64(6);
        QTest::newRow("steps 5000") << "undo/maxSteps" << QVariant(5000) << qint64(1000);
        QTest::newRow("steps missing") << "" << QVariant() << qint64(100);
        // The budget is stored in megabytes but held in bytes. 10 is raised to 64 MB, which is
        // 67108864 bytes, and 20000 is lowered to 16384 MB.
        QTest::newRow("budget 10") << "undo/memoryBudgetMB" << QVariant(10) << qint64(64) * 1048576;
        QTest::newRow("budget 20000") << "undo/memoryBudgetMB" << QVariant(20000) << qint64(16384) * 1048576;
        QTest::newRow("budget missing") << "" << QVariant() << qint64(1024) * 1048576;
        QTest::newRow("grid spacing 5") << "grid/spacing" << QVariant(5) << qint64(10);
        QTest::newRow("grid dot 0") << "grid/dotSize" << QVariant(0) << qint64(1);
        QTest::newRow("grid dot 50") << "grid/dotSize" << QVariant(50) << qint64(20);
        // The match is case-sensitive: "Convert" is not recognised and falls back to 0, while
        // "convert" gives 1.
        QTest::newRow("vector Convert") << "crop/vectorMode" << QVariant("Convert") << qint64(0);
        QTest::newRow("vector convert") << "crop/vectorMode" << QVariant("convert") << qint64(1);
        QTest::newRow("vector copy") << "crop/vectorMode" << QVariant("copy") << qint64(2);
    }
    void settingsAreClampedAtTheReader()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        // An empty key marks a row that stores nothing and so tests the default.
        if (!key.isEmpty())
            QSettings().setValue(key, stored);
        ImageCanvas canvas;
        // No row expects -1, so a key that matches none of the branches below fails instead of
        // passing by accident.
        qint64 actual = -1;
        // Both "missing" rows have an empty key, so only the row's tag tells them apart. This test
        // has to come first, because the next branch takes any other empty key as the budget.
        if (key.startsWith("undo/maxSteps") || (key.isEmpty() && QTest::currentDataTag() == QLatin1String("steps missing")))
            actual = canvas.undoStack->undoLimit();
        else if (key.startsWith("undo/memoryBudgetMB") || key.isEmpty())
            actual = canvas.undoBudget.budgetBytes;
        else if (key == "grid/spacing")
            actual = canvas.gridSettings.spacing;
        else if (key == "grid/dotSize")
            actual = canvas.gridSettings.dotSize;
        else if (key == "crop/vectorMode")
            actual = canvas.cropVectorMode;
        QCOMPARE(actual, expected);
    }

    void gridDotColourComesBackAsSaved_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("opaque") << QColor(200, 40, 10);
        QTest::newRow("translucent") << QColor(200, 40, 10, 90);
    }

    void gridDotColourComesBackAsSaved()
    {
        QFETCH(QColor, colour);
        {
            // The inner scope destroys this canvas before the next one is built, so the colour can
            // only come back through the settings. The translucent row shows that alpha 90
            // survives the trip.
            ImageCanvas canvas;
            canvas.gridSettings.dotColor = colour;
            canvas.gridSettings.save();
        }
        ImageCanvas reopened;
        QCOMPARE(reopened.gridSettings.dotColor, colour);
        // A colour written by name (an older or hand-edited settings file) reads too.
        QSettings().setValue("grid/dotColor", QStringLiteral("#336699"));
        ImageCanvas byName;
        QCOMPARE(byName.gridSettings.dotColor, QColor(0x33, 0x66, 0x99));
    }

    void newCanvasStartsWithTheGridOffAndItsColours()
    {
        QSettings s;
        s.setValue("canvas/bgColor", QColor(1, 2, 3));
        s.setValue("group/cornerRadius", 12);
        ImageCanvas canvas;
        QVERIFY(!canvas.gridSettings.visible);
        // With no dot colour stored the field stays an invalid QColor rather than a concrete
        // default.
        QVERIFY(!canvas.gridSettings.dotColor.isValid());
        QCOMPARE(canvas.canvasColor, QColor(1, 2, 3));
        QCOMPARE(canvas.scene->backgroundBrush().color(), QColor(1, 2, 3));
        QCOMPARE(canvas.groupCornerRadius, 12);
        // The scene is a fixed square reaching 1000000 units from the origin on each side, so it
        // does not depend on the items in it.
        QCOMPARE(canvas.scene->sceneRect(), QRectF(-1000000, -1000000, 2000000, 2000000));
        QCOMPARE(canvas.scene->itemIndexMethod(), QGraphicsScene::NoIndex);
        canvas.toggleGridAction();
        QVERIFY(canvas.gridSettings.visible);
    }

    void colourSettersStoreAndSignal()
    {
        ImageCanvas canvas;
        QSignalSpy spy(&canvas, &ImageCanvas::canvasColorChanged);
        canvas.setTransparentBackground(true);
        // The colour changes while the background is transparent: it is stored and signalled at
        // once, but the brush keeps alpha 0 until transparency is switched off below.
        canvas.setCanvasColor(QColor(50, 60, 70));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(canvas.scene->backgroundBrush().color().alpha(), 0); // still transparent
        // Setting the same colour again must not emit, so the count stays at 1.
        canvas.setCanvasColor(QColor(50, 60, 70));
        QCOMPARE(spy.count(), 1);
        canvas.setTransparentBackground(false);
        QCOMPARE(canvas.scene->backgroundBrush().color(), QColor(50, 60, 70));

        auto *group = new GroupItem(&canvas);
        // The group joins the canvas before the setters run, which shows that they update groups
        // already on the board and not just the value for new ones.
        canvas.addGroupItem(group);
        canvas.setGroupColor(QColor(9, 9, 9, 9));
        canvas.setGroupCornerRadius(7);
        QCOMPARE(group->color, QColor(9, 9, 9, 9));
        QCOMPARE(group->cornerRadius, 7.0);
    }

    void pushWhileLockedDeletesTheCommandUnrun()
    {
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        int redos = 0;
        bool destroyed = false;
        canvas.pushUndoCommand(new ProbeCommand(&redos, &destroyed));
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(redos, 1);

        // The lock flags are written directly, so only the check made by pushUndoCommand() is
        // under test.
        canvas.lockApplied = true;
        canvas.canvasLocked = true;
        int lockedRedos = 0;
        bool lockedDestroyed = false;
        canvas.pushUndoCommand(new ProbeCommand(&lockedRedos, &lockedDestroyed));
        // pushUndoCommand() owns the command even when it refuses it. A caller must not use or
        // delete the pointer after the call.
        QVERIFY(lockedDestroyed);
        QCOMPARE(lockedRedos, 0);
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->index(), 1);
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.first().first().toString().startsWith("Canvas locked"));
    }

    void undoAtTheStartOrTheFloorShowsAToast()
    {
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.performUndo();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.takeFirst().first().toString(), QStringLiteral("No more undos"));

        int redos = 0;
        bool destroyed = false;
        canvas.pushUndoCommand(new ProbeCommand(&redos, &destroyed));
        // One command is on the stack, so the index is 1. A floor of 1 therefore blocks the undo
        // although there is a command below, and the memory eviction event selects the longer
        // message.
        canvas.undoBudget.floorIndex = 1;
        canvas.undoBudget.lastEvent = UndoBudget::MemoryEviction;
        canvas.performUndo();
        QCOMPARE(canvas.undoStack->index(), 1);
        QVERIFY(toasts.takeFirst().first().toString().startsWith("No more undos. Increase undo memory"));
        canvas.undoBudget.floorIndex = 0;
        canvas.performUndo();
        QCOMPARE(canvas.undoStack->index(), 0);
        canvas.performRedo();
        QCOMPARE(canvas.undoStack->index(), 1);
        // One redo came from the push and the second from performRedo().
        QCOMPARE(redos, 2);
    }

    void registrationFollowsTheLockAndTheFilter()
    {
        ImageCanvas canvas;
        auto *free = new MovableImageItem(filled(10, 10));
        canvas.addItem(free);
        QVERIFY(free->flags() & QGraphicsItem::ItemIsSelectable);
        QVERIFY(free->flags() & QGraphicsItem::ItemIsMovable);

        // The filter is set before the item is added, because the flags are decided at
        // registration.
        canvas.selectionFilter = SelectText; // images rejected
        auto *filtered = new MovableImageItem(filled(10, 10));
        canvas.addItem(filtered);
        QVERIFY(!(filtered->flags() & QGraphicsItem::ItemIsSelectable));
        QVERIFY(!(filtered->flags() & QGraphicsItem::ItemIsMovable));

        canvas.selectionFilter = SelectAll;
        canvas.canvasLocked = true;
        canvas.lockApplied = true;
        auto *locked = new MovableImageItem(filled(10, 10));
        canvas.addItem(locked);
        QVERIFY(!(locked->flags() & QGraphicsItem::ItemIsSelectable));
        QVERIFY(!(locked->flags() & QGraphicsItem::ItemIsMovable));
    }

    void metadataRowIsAddedOnceAndSurvivesRemoval()
    {
        ImageCanvas canvas;
        auto *item = new MovableImageItem(filled(30, 20));
        const QString key = item->uuid.toString(QUuid::WithoutBraces);
        canvas.addItemToScene(item, false);
        // Passing false puts the item in the scene without writing a metadata row; registerItem()
        // with true then creates it.
        QVERIFY(!canvas.metadataStore.get(key));
        canvas.registerItem(item, true);
        const auto row = canvas.metadataStore.get(key);
        QVERIFY(row);
        QCOMPARE(row->originalWidth, 30);

        ImageMetadata changed = *row;
        // The date serves as a marker: if the second registration rebuilt the row, "kept" would be
        // lost.
        changed.additionDate = "kept";
        canvas.metadataStore.put(changed);
        canvas.registerItem(item, true); // an existing row is kept, date included
        QCOMPARE(canvas.metadataStore.get(key)->additionDate, QStringLiteral("kept"));

        canvas.removeItem(item);
        QVERIFY(!item->scene());
        QVERIFY(canvas.metadataStore.get(key)); // rows stay until the board is cleared
        // Removal takes the item out of the scene without deleting it, so ownership is back with
        // the caller.
        delete item;
    }

    void groupRegistrationReachesNestedImages()
    {
        ImageCanvas canvas;
        auto *outer = new GroupItem(&canvas);
        auto *inner = new GroupItem(&canvas, outer);
        // This image sits two levels down, so its row appears only if registration descends
        // through nested groups and not just direct children.
        auto *a = new MovableImageItem(filled(10, 10), inner);
        auto *b = new MovableImageItem(filled(10, 10), outer);
        canvas.lockApplied = true;
        canvas.addGroupItem(outer);
        QCOMPARE(outer->scene(), canvas.scene);
        QVERIFY(!(outer->flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(canvas.metadataStore.get(a->uuid.toString(QUuid::WithoutBraces)));
        QVERIFY(canvas.metadataStore.get(b->uuid.toString(QUuid::WithoutBraces)));
        QVERIFY(!outer->extent.isNull());
        canvas.removeGroupItem(outer);
        QVERIFY(!outer->scene());
        // Removal leaves the nesting intact, so deleting the outer group also deletes the inner
        // one and both images.
        QCOMPARE(a->parentItem(), inner);
        delete outer;
    }

    void onlyImagesOverTheTextureLimitBuildInTheBackground_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("background");
        // The limit is inclusive and applies to either side alone: 16384 x 16384 stays in the
        // foreground, while 10 x 16385 does not, despite having far fewer pixels.
        QTest::newRow("16384 square") << QSize(16384, 16384) << false;
        QTest::newRow("16385 wide") << QSize(16385, 100) << true;
        QTest::newRow("16385 tall") << QSize(10, 16385) << true;
    }
    void onlyImagesOverTheTextureLimitBuildInTheBackground()
    {
        QFETCH(QSize, size);
        QFETCH(bool, background);
        ImageCanvas canvas;
        // A size-only item with its small levels keeps the test from allocating a gigabyte.
        MovableImageItem *item = nullptr;
        if (background) {
            item = new MovableImageItem(filled(size.width(), size.height()));
        } else {
            item = new MovableImageItem(size, QImage::Format_RGBA8888);
            item->pixels = QImage(1, 1, QImage::Format_RGBA8888); // "has pixels", tiny
        }
        canvas.addItem(item);
        // The pool is created only on first need, so a null pointer proves that no background
        // build was started.
        QCOMPARE(canvas.mipBuildPool != nullptr, background);
        if (background) {
            // Checked before the event loop runs again; the QTRY_VERIFY below is what lets the
            // finished chain arrive.
            QCOMPARE(item->mipLevels.size(), size_t(1)); // the preview stands in
            QVERIFY(qMax(item->mipLevels.front().width(), item->mipLevels.front().height()) <= 2048);
            QTRY_VERIFY(item->hasCompleteMipChain());
            QCOMPARE(int(item->mipLevels.size()), mipLevelCount(size));
        }
    }

    void lateMipResultsNeverLandOnTheWrongItem()
    {
        ImageCanvas canvas;
        // Pixels replaced while the build runs: the old result is dropped.
        auto *replaced = new MovableImageItem(filled(5000, 10));
        // 5000 wide is chosen to lie between two limits: adding the item starts no build, as it is
        // under 16384, but refreshItemPixels() uses the pool, as it is over 4096.
        canvas.addItem(replaced);
        canvas.refreshItemPixels(replaced);
        replaced->setSourceImage(filled(300, 20, Qt::blue));
        // Item deleted while its build runs, and another allocated in its place.
        auto *doomed = new MovableImageItem(filled(6000, 10));
        canvas.addItem(doomed);
        canvas.refreshItemPixels(doomed);
        canvas.removeItem(doomed);
        delete doomed;
        // Same size as the deleted item, so the allocator may well hand out the same address. A
        // result matched by address alone would then land here.
        auto *successor = new MovableImageItem(filled(6000, 10, Qt::green));
        canvas.addItem(successor);
        // Leaves exactly one level, so a stray full chain would show up as a larger count.
        successor->setPreviewLevel();

        // The order matters: first the workers finish, then the event loop delivers what they
        // posted. Without both, the checks below could pass merely because the late results had
        // not arrived yet.
        QTRY_COMPARE(canvas.mipBuildPool->activeThreadCount(), 0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(replaced->mipLevels.empty());      // new pixels, chain not yet rebuilt
        QCOMPARE(replaced->fullSize, QSize(300, 20));
        QCOMPARE(successor->mipLevels.size(), size_t(1)); // still only its own preview
    }

    void smallImagesRefreshWithoutThePool()
    {
        ImageCanvas canvas;
        // 4096 is the largest side refreshed directly; the 4097 x 10 image below goes to the pool
        // although it has far fewer pixels, so the longer side decides, not the area.
        auto *item = new MovableImageItem(filled(4096, 4096));
        canvas.addItem(item);
        canvas.refreshItemPixels(item);
        QVERIFY(!canvas.mipBuildPool);
        auto *wide = new MovableImageItem(filled(4097, 10));
        canvas.addItem(wide);
        canvas.refreshItemPixels(wide);
        QVERIFY(canvas.mipBuildPool);
        QTRY_VERIFY(wide->hasCompleteMipChain());
    }

    void textPreferencesBelongToTheCanvas()
    {
        ImageCanvas canvas;
        QVERIFY(canvas.textPreferences);
        // As a QObject child of the canvas, the preferences object is deleted along with it.
        QCOMPARE(canvas.textPreferences->parent(), &canvas);
        QVERIFY(canvas.sourceCache);
    }
};

CORVANA_TEST_MAIN(TestImageCanvas)
#include "tst_imagecanvas.moc"
