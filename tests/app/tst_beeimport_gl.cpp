// BeeRef boards opened through the shown main window land where BeeRef shows them:
// checked by the items' geometry and by the pixels on the X screen. A mirrored note is
// drawn mirrored both by the GPU raster and by the text overlay. Hostile boards are held:
// entries of zeros that claim to be images are refused without being inflated, a note too
// long to lay out shows its beginning, absurd places and turns land on the board, and
// Escape stops the build of a board of many items. A project of many items that share one
// stored image gives them one atlas thumbnail.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BeeBoards.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ScreenPixels.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "platform/SystemMemory.h"
#include "project/ProgressOverlay.h"
#include "render/RhiViewport.h"
#include "render/TextureAtlas.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::beeImageData;
using corvana::test::BeeFixtureBoard;
using corvana::test::BeeFixtureRow;
using corvana::test::encodeImage;
using corvana::test::nearColour;
using corvana::test::screenPixel;
using corvana::test::zlibBombBoard;

namespace {

const QColor kRed(220, 40, 40);
const QColor kGreen(40, 200, 80);
const QColor kBlue(40, 60, 220);
const QColor kYellow(230, 210, 40);
const QColor kOutside(230, 40, 230); // the part a crop cuts away

// An image whose crop (x, y, w, h) holds four quadrants, red and green above, blue and
// yellow below; everything outside the crop is magenta.
QImage quadrantImage(QSize size, QRect crop)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(kOutside);
    const QPoint c = crop.center() + QPoint(1, 1);
    for (int y = crop.top(); y <= crop.bottom(); ++y) {
        for (int x = crop.left(); x <= crop.right(); ++x) {
            const bool left = x < c.x();
            const bool top = y < c.y();
            image.setPixelColor(x, y, top ? (left ? kRed : kGreen) : (left ? kBlue : kYellow));
        }
    }
    return image;
}

// Where BeeRef draws the point (u, v) of a row's stored image: scaled, turned by its
// rotation, then mirrored across the vertical line through its position when flipped.
QPointF beeShows(const BeeFixtureRow &row, QPointF uv)
{
    QTransform t;
    t.translate(row.x, row.y);
    if (row.flip < 0)
        t.scale(-1, 1);
    t.rotate(row.rotation);
    t.scale(row.scale, row.scale);
    return t.map(uv);
}

struct Placement
{
    QSize imageSize;
    QRect crop;
    BeeFixtureRow row;
};

// How many pixels of the row differ from `background` by more than a little.
int inkPixels(const QImage &row, int from, int to, QColor background)
{
    int ink = 0;
    for (int x = std::max(0, from); x < std::min(row.width(), to); ++x) {
        if (!nearColour(row.pixelColor(x, 0), background, 40))
            ++ink;
    }
    return ink;
}

} // namespace

class TestBeeImportGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir dir;

    QString writeBoard(const QString &name, const BeeFixtureBoard &board)
    {
        const QString path = dir.filePath(name);
        if (!corvana::test::writeBeeBoard(path, board))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Opens the board as the user does and returns the text of the message box it shows
    // (answered with OK); empty when none showed.
    QString openAndReadMessage(const QString &path)
    {
        QString text;
        corvana::test::whenModal<QMessageBox>([&text](QMessageBox *box) {
            text = box->text();
            box->accept();
        });
        window->openFilePath(path);
        corvana::test::dropPendingPollers();
        return text;
    }

    QList<MovableImageItem *> boardItems() const
    {
        QList<MovableImageItem *> found;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *board = dynamic_cast<MovableImageItem *>(item))
                found.append(board);
        }
        return found;
    }

    MovableImageItem *onlyItem() const
    {
        MovableImageItem *found = nullptr;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *board = dynamic_cast<MovableImageItem *>(item)) {
                if (found)
                    return nullptr;
                found = board;
            }
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
    }

    void cleanup()
    {
        // The imported board counts as modified; the next open replaces it unasked.
        canvas->undoStack->setClean();
    }

    void cleanupTestCase()
    {
        canvas->clearCanvas();
        corvana::test::closeShownMainWindow(window);
    }

    void placements_data()
    {
        QTest::addColumn<Placement>("placement");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("mirrored");

        const auto row = [](double x, double y, double scale, double rotation, int flip) {
            BeeFixtureRow r;
            r.id = 1;
            r.x = x;
            r.y = y;
            r.scale = scale;
            r.rotation = rotation;
            r.flip = flip;
            return r;
        };
        QTest::newRow("vertical flip") << Placement{QSize(400, 300), QRect(0, 0, 400, 300), row(2000, 900, 1, 180, -1)}
                                       << QPointF(2400, 900) << 180.0 << true;
        QTest::newRow("cropped") << Placement{QSize(800, 500), QRect(100, 50, 600, 400), row(0, 900, 1, 0, 1)}
                                 << QPointF(100, 950) << 0.0 << false;
        QTest::newRow("cropped, scaled, turned, mirrored")
            << Placement{QSize(900, 500), QRect(200, 100, 500, 300), row(3000, 2500, 0.8, 20, -1)}
            << QPointF(2501.13, 2766.71) << 340.0 << true;
        QTest::newRow("scaled, turned, mirrored")
            << Placement{QSize(800, 600), QRect(0, 0, 800, 600), row(2500, 0, 1.5, 315, -1)}
            << QPointF(1651.47, -848.53) << 45.0 << true;
    }

    void placements()
    {
        QFETCH(Placement, placement);
        QFETCH(QPointF, pos);
        QFETCH(double, rotation);
        QFETCH(bool, mirrored);

        BeeFixtureBoard board;
        BeeFixtureRow row = placement.row;
        const QRect crop = placement.crop;
        row.bytes = encodeImage(quadrantImage(placement.imageSize, crop), "png");
        row.data = beeImageData(QStringLiteral("quadrants.png"), crop.x(), crop.y(), crop.width(), crop.height());
        board.rows = {row};
        window->openFilePath(writeBoard(QStringLiteral("placement.bee"), board));

        MovableImageItem *item = onlyItem();
        QVERIFY(item);
        QCOMPARE(item->fullSize, crop.size());
        QVERIFY2(std::abs(item->pos().x() - pos.x()) < 0.01 && std::abs(item->pos().y() - pos.y()) < 0.01,
                 qPrintable(QStringLiteral("at (%1, %2)").arg(item->pos().x()).arg(item->pos().y())));
        QCOMPARE(item->rotation(), rotation);
        QCOMPARE(item->flippedH, mirrored);
        QCOMPARE(item->scale(), row.scale);

        // On the screen: each quadrant of the crop shows where BeeRef draws it, and what
        // the crop cut away does not show.
        const QPointF c = QRectF(crop).center();
        const double dx = crop.width() / 4.0;
        const double dy = crop.height() / 4.0;
        const struct
        {
            QPointF uv;
            QColor colour;
        } samples[] = {{c + QPointF(-dx, -dy), kRed},
                       {c + QPointF(dx, -dy), kGreen},
                       {c + QPointF(-dx, dy), kBlue},
                       {c + QPointF(dx, dy), kYellow}};
        for (const auto &sample : samples) {
            const QPoint at = canvas->mapFromScene(beeShows(row, sample.uv));
            QVERIFY2(view->rect().contains(at), "the import framed the view on the board");
            WAIT_FOR_SCREEN_WITHIN(view, at, sample.colour, 12);
        }
        if (crop.left() > 0) {
            const QPoint cutAway = canvas->mapFromScene(beeShows(row, QPointF(crop.left() / 2.0, c.y())));
            QVERIFY(!nearColour(screenPixel(view, cutAway), kOutside, 40));
        }
    }

    // Four entries of zeros, each claiming 96 MiB: their first mebibyte is no image, so
    // none is inflated further, and the open's peak memory stays far below one of them.
    void zeroBombsAreRefusedWithoutInflating()
    {
        constexpr int kClaimed = 96 * 1024 * 1024;
        const QString path = writeBoard(QStringLiteral("bombs.bee"), zlibBombBoard(kClaimed));
        const qint64 peakBefore = queryProcessMemory().peakRssBytes;
        QVERIFY(peakBefore > 0);
        const QString message = openAndReadMessage(path);
        const qint64 grown = queryProcessMemory().peakRssBytes - peakBefore;

        QVERIFY(boardItems().isEmpty());
        QVERIFY2(message.contains(QStringLiteral("skipped 4")), qPrintable(message));
        QCOMPARE(message.count(QStringLiteral("not an image and was not decompressed")), 4);
        QVERIFY2(grown < kClaimed / 2, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(grown)));
    }

    // A note far beyond what is laid out on the GUI thread shows its beginning with a
    // notice of the rest, and keeps its whole text; a row placed beyond any board, turned
    // 1e20 degrees, lands at the origin within one turn, and the message says so.
    void longNoteAndAbsurdRowLandOnTheBoard()
    {
        BeeFixtureBoard board;
        BeeFixtureRow note;
        note.id = 1;
        note.type = QStringLiteral("text");
        note.archived = false;
        const QString text = QStringLiteral("line of a long note\n").repeated(int(MovableTextItem::kMaxLaidOutTextBytes / 20) + 5);
        note.data = QJsonObject{{QStringLiteral("text"), text}};
        BeeFixtureRow far;
        far.id = 2;
        far.x = 1e308;
        far.y = -1e300;
        far.rotation = 1e20;
        far.bytes = encodeImage(quadrantImage(QSize(60, 40), QRect(0, 0, 60, 40)), "png");
        far.data = beeImageData(QStringLiteral("far.png"), 0, 0, 60, 40);
        board.rows = {note, far};
        const QString message = openAndReadMessage(writeBoard(QStringLiteral("hostile.bee"), board));

        QVERIFY2(message.contains(QStringLiteral("Item 2 (far.png): position out of range")), qPrintable(message));
        const QList<MovableImageItem *> items = boardItems();
        QCOMPARE(items.size(), 2);
        for (MovableImageItem *item : items) {
            if (auto *shown = dynamic_cast<MovableTextItem *>(item)) {
                QCOMPARE(shown->wholeText(), text);
                QVERIFY(shown->plainText.size() < MovableTextItem::kShownLongTextChars + 100);
                QVERIFY(shown->plainText.contains(QStringLiteral("not shown")));
            } else {
                QVERIFY2(std::abs(item->rotation()) < 360.0, qPrintable(QString::number(item->rotation())));
                QVERIFY2(item->sceneBoundingRect().intersects(QRectF(-1000, -1000, 2000, 2000)),
                         qPrintable(QStringLiteral("at %1, %2").arg(item->pos().x()).arg(item->pos().y())));
            }
        }
    }

    // A board of many notes takes a while to build: Escape on the progress stops it, what
    // was built stays, and the message says how much was not imported.
    void escapeStopsTheBuildOfALargeBoard()
    {
        constexpr int kNotes = 20000;
        BeeFixtureBoard board;
        for (int i = 1; i <= kNotes; ++i) {
            BeeFixtureRow note;
            note.id = i;
            note.type = QStringLiteral("text");
            note.archived = false;
            note.x = (i % 100) * 60;
            note.y = (i / 100) * 40;
            note.data = QJsonObject{{QStringLiteral("text"), QStringLiteral("note %1").arg(i)}};
            board.rows.append(note);
        }
        const QString path = writeBoard(QStringLiteral("many.bee"), board);
        // The user presses Escape once the progress shows (keys arrive at the window).
        QTimer escape;
        escape.setInterval(10);
        bool pressed = false;
        QObject::connect(&escape, &QTimer::timeout, &escape, [&] {
            if (pressed || !canvas->progressOverlay->isVisible())
                return;
            pressed = true;
            QTest::keyClick(window.get(), Qt::Key_Escape);
        });
        escape.start();
        const QString message = openAndReadMessage(path);
        escape.stop();

        QVERIFY(pressed);
        const int built = int(boardItems().size());
        QVERIFY2(built < kNotes, qPrintable(QString::number(built)));
        QVERIFY2(message.contains(QStringLiteral("The import was cancelled: %1 of %2").arg(kNotes - built).arg(kNotes)),
                 qPrintable(message));
        QVERIFY(!canvas->progressOverlay->isVisible());
    }

    // A project whose items all show one stored image: the open decodes it once and the
    // items share one atlas thumbnail (a board of thousands would otherwise make one
    // thumbnail per item).
    void itemsOfOneStoredImageShareOneThumbnail()
    {
        constexpr int kItems = 400;
        QJsonArray entries;
        for (int i = 0; i < kItems; ++i)
            entries.append(corvana::test::imageEntry(1, QPointF((i % 20) * 70, (i / 20) * 50), QSize(64, 48)));
        const QString path = dir.filePath(QStringLiteral("shared.crv"));
        QVERIFY(corvana::test::writeProjectFile(path, QJsonObject{{QStringLiteral("items"), entries}},
                                                {{1, encodeImage(quadrantImage(QSize(64, 48), QRect(0, 0, 64, 48)), "png")}}));
        TextureAtlas &atlas = canvas->rhiViewport->atlas;
        const int placedBefore = atlas.counters.thumbnailsPlaced;
        window->openFilePath(path);

        QTRY_VERIFY_WITH_TIMEOUT(
            (canvas->updateViewport(), boardItems().size() == kItems && atlas.pending().isEmpty()
                                           && atlas.atlasSlots.size() >= kItems),
            30000);
        QCOMPARE(atlas.counters.thumbnailsPlaced - placedBefore, 1);
        const AtlasSlot first = atlas.atlasSlots.value(boardItems().front());
        for (MovableImageItem *item : boardItems())
            QCOMPARE(atlas.atlasSlots.value(item).uv, first.uv);
    }

    // A flipped note turns over within its own box: the capitals that start its line,
    // drawn at the left of the box unflipped, show at the right (the no-break spaces after
    // them leave no ink), whether the GPU frame rasters the small note or the text
    // overlay paints the large one.
    void mirroredNote_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("rastered");
        QTest::newRow("GPU raster") << 0.45 << true;
        QTest::newRow("text overlay") << 1.5 << false;
    }

    void mirroredNote()
    {
        QFETCH(double, zoom);
        QFETCH(bool, rastered);

        BeeFixtureBoard board;
        BeeFixtureRow note;
        note.id = 1;
        note.type = QStringLiteral("text");
        note.flip = -1;
        note.archived = false;
        note.data = QJsonObject{{QStringLiteral("text"), QStringLiteral("MMM") + QString(40, QChar(0x00A0))}};
        board.rows = {note};
        window->openFilePath(writeBoard(QStringLiteral("note.bee"), board));

        auto *item = dynamic_cast<MovableTextItem *>(onlyItem());
        QVERIFY(item);
        QVERIFY(item->flippedH);
        const QRectF box = item->boundingRect();
        // Mirrored about its own box: the box ends where the row's position is.
        QCOMPARE(item->pos(), QPointF(-box.width(), 0));

        canvas->setTransform(QTransform::fromScale(zoom, zoom));
        canvas->centerOn(item->sceneBoundingRect().center());
        canvas->updateViewport();
        QTRY_COMPARE(canvas->rhiViewport->textRastered.value(item, false), rastered);

        // The box on the screen, row by row; its own rim (two pixels) is left out.
        const QRect onScreen = canvas->mapFromScene(item->sceneBoundingRect()).boundingRect().adjusted(2, 2, -2, -2);
        const int width = onScreen.width();
        QVERIFY(width > 60);
        const QPoint global = view->mapToGlobal(onScreen.topLeft());
        const QColor background = screenPixel(view, onScreen.center());
        const auto inkOnlyAtRight = [&] {
            const QImage box = view->screen()->grabWindow(0, global.x(), global.y(), width, onScreen.height()).toImage();
            int atLeft = 0;
            int atRight = 0;
            for (int y = 0; y < box.height(); ++y) {
                const QImage line = box.copy(0, y, width, 1);
                atLeft += inkPixels(line, 0, width / 4, background);
                atRight += inkPixels(line, width - width / 4, width, background);
            }
            return atRight > 3 && atLeft == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inkOnlyAtRight(), 5000);
    }
};

CORVANA_TEST_MAIN(TestBeeImportGl)
#include "tst_beeimport_gl.moc"
