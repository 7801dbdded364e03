// Undo and redo of every arrange command through the shown main window, driven by real X
// keys: seeded boards with titles (upright, on turned hosts, turned on their own - one of
// them with R and the pointer - and placed by hand), groups (one titled, one turned) and
// flips, with a 2000 x 40 strip and a 16 x 16 image beside a 4000 x 3000 one. Each command
// (align, stack, match heights and widths, sort, compact rows, dense pack with and without
// rescaling, distribute) runs on the whole board (Ctrl+A) or on a part of it selected in a
// shuffled order, then Ctrl+Z and Ctrl+Shift+Z. After each step the board is saved with
// Ctrl+S and the file read back: every item is exactly where it was on that side - place,
// scale, turn, flips, a title's offset and hand-placed mark, a group's extent - on the
// board and in the file. The order in which the scene hands out its selection follows the
// items' addresses, so it changes with the order the items were made and from one start
// of the program to the next; the boards are made in shuffled orders for that reason.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardPoses.h"
#include "MenuInput.h"
#include "ShownMainWindow.h"
#include "XInput.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvProjectReader.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <random>

using namespace corvana::test;

namespace {

const QString kDenseModeKey = QStringLiteral("densePack/mode");

// The items of a saved board as the file holds them, by kind and uuid ("texts/{...}").
using SavedBoard = std::map<QString, QJsonObject>;

bool readSavedBoard(const QString &path, SavedBoard *board)
{
    QJsonObject manifest;
    if (!CrvProjectReader::readManifest(path, QStringLiteral("arrangeundo-read"), &manifest))
        return false;
    board->clear();
    for (const char *kind : {"items", "gifs", "texts", "strokes", "shapes", "tables", "groups"}) {
        for (const QJsonValue &value : manifest.value(QLatin1String(kind)).toArray()) {
            const QJsonObject obj = value.toObject();
            (*board)[QLatin1String(kind) + QLatin1Char('/') + obj.value(QLatin1String("uuid")).toString()] = obj;
        }
    }
    return true;
}

// One line per item of the saved board that differs from the wanted one (a key added,
// lost or changed), at most a few.
QStringList savedDifferences(const SavedBoard &got, const SavedBoard &wanted)
{
    QStringList lines;
    int more = 0;
    const auto note = [&](const QString &line) {
        if (lines.size() < 6)
            lines << line;
        else
            ++more;
    };
    if (got.size() != wanted.size())
        note(QStringLiteral("%1 items saved, wanted %2").arg(got.size()).arg(wanted.size()));
    for (const auto &[key, obj] : wanted) {
        const auto it = got.find(key);
        if (it == got.end()) {
            note(key + QStringLiteral(" is not saved"));
            continue;
        }
        QStringList keys = obj.keys() + it->second.keys();
        keys.removeDuplicates();
        for (const QString &field : keys) {
            if (obj.value(field) == it->second.value(field))
                continue;
            const auto text = [](const QJsonValue &v) {
                return v.isDouble() ? QString::number(v.toDouble(), 'g', 17)
                                    : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
            };
            const QString label = obj.contains(QLatin1String("text"))
                ? QStringLiteral(" \"%1\"").arg(obj.value(QLatin1String("text")).toString().left(20))
                : QString();
            note(key + label + QLatin1Char('.') + field + QStringLiteral(": ") + text(it->second.value(field))
                 + QStringLiteral(", wanted ") + text(obj.value(field)));
        }
    }
    if (more > 0)
        lines << QStringLiteral("and %1 more").arg(more);
    return lines;
}

// An arrange command and the keys that run it.
struct Arrange
{
    const char *name;
    const char *keys;
    int denseMode; // densePack/mode for Ctrl+P; -1 for the other commands
};

const Arrange kArranges[] = {
    {"align left", "alt+Left", -1},
    {"align down", "alt+Down", -1},
    {"stack up", "ctrl+Up", -1},
    {"stack right", "ctrl+Right", -1},
    {"match heights", "ctrl+alt+Left", -1},
    {"match widths", "ctrl+alt+Right", -1},
    {"sort", "shift+s", -1},
    {"compact rows", "shift+p", -1},
    {"dense pack, rescaling", "ctrl+p", 1},
    {"dense pack, no rescaling", "ctrl+p", 0},
    {"distribute", "shift+d", -1},
};

} // namespace

class TestArrangeUndoGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir dir;

    void key(const QString &combo) { QVERIFY2(xdotool({QStringLiteral("key"), combo}), qPrintable(combo)); }

    MovableImageItem *addImage(QRectF rect, QColor colour)
    {
        auto *item = new MovableImageItem(solidImage(rect.size().toSize(), colour));
        item->setPos(rect.topLeft());
        canvas->addItem(item);
        return item;
    }

    // A title as a user types it over one selected item at a zoom that gives it `scale`:
    // turned as its host is and set above it.
    MovableTextItem *addTitle(QGraphicsItem *host, const QString &text, double scale)
    {
        auto *title = new MovableTextItem(text);
        title->setScale(scale);
        title->setRotation(host->rotation());
        canvas->addItem(title);
        title->attachTo(host);
        title->repositionTitle();
        return title;
    }

    // What a drag of the title does: it moves by `delta` on the board and keeps that place.
    static void dragTitle(MovableTextItem *title, QPointF delta)
    {
        const QGraphicsItem *parent = title->parentItem();
        const QPointF to = title->scenePos() + delta;
        title->setPos(parent ? parent->mapFromScene(to) : to);
    }

    // What R and the pointer do to a title selected alone: it turns about its centre.
    static void turnTitle(MovableTextItem *title, double degrees)
    {
        const QPointF pivot = title->sceneBoundingRect().center();
        const QPointF v = title->scenePos() - pivot;
        const double a = degrees * M_PI / 180.0;
        const QPointF to(pivot.x() + v.x() * std::cos(a) - v.y() * std::sin(a),
                         pivot.y() + v.y() * std::cos(a) + v.x() * std::sin(a));
        const QGraphicsItem *parent = title->parentItem();
        title->setPos(parent ? parent->mapFromScene(to) : to);
        title->setRotation(title->rotation() + degrees);
    }

    // The title selected alone and turned with R: the pointer right of its centre, R, the
    // pointer moved below the centre, a click.
    void turnTitleWithR(MovableTextItem *title)
    {
        resetBoardView(canvas, title->sceneBoundingRect().center());
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        canvas->scene->clearSelection();
        title->setSelected(true);
        const double before = title->rotation();
        const int commands = canvas->undoStack->count();
        const QPoint centre = canvas->mapFromScene(title->sceneBoundingRect().center());
        QVERIFY(xPointerTo(view, centre + QPoint(150, 0)));
        key(QStringLiteral("r"));
        QTRY_COMPARE(canvas->toolMode, int(ModeRotate));
        QVERIFY(xPointerTo(view, centre + QPoint(120, 90)));
        QTRY_VERIFY(std::abs(title->rotation() - before) > 20);
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
        QVERIFY(title->userPositioned);
        canvas->scene->clearSelection();
    }

    // Everything that is not a member of a group nor a title: what Ctrl+G and the packs
    // take as blocks.
    std::vector<QGraphicsItem *> looseItems() const
    {
        std::vector<QGraphicsItem *> items;
        for (QGraphicsItem *item : canvas->scene->items()) {
            const auto *text = dynamic_cast<MovableTextItem *>(item);
            if (item->parentItem() || (text && text->host))
                continue;
            if (dynamic_cast<MovableImageItem *>(item) || GroupItem::fromItem(item))
                items.push_back(item);
        }
        return items;
    }

    // A seeded board with every kind of title, groups and the extreme sizes, its items
    // made in a shuffled order.
    void randomBoard(int seed)
    {
        std::mt19937 random{quint32(seed)};
        const auto logUniform = [&random](double lo, double hi) {
            return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random));
        };
        const QStringList texts{QStringLiteral("Strip"), QStringLiteral("Purple square with a long caption"),
                                QStringLiteral("Costume reference for the second guard"), QStringLiteral("Key"),
                                QStringLiteral("Harbour walls at dusk")};
        const std::vector<double> turns{90, -90, 270, -194.5, 33};
        const std::vector<double> titleScales{1.0, 3.0, 4.9};

        // The extremes, each in a cell of its own, the 16 x 16 right beside the 4000 x 3000.
        std::vector<QRectF> rects{QRectF(0, 0, 2000, 40), QRectF(0, 5000, 4000, 3000), QRectF(4010, 5000, 16, 16),
                                  QRectF(10000, 0, 200, 200), QRectF(10400, 0, 300, 300)};
        const int count = std::uniform_int_distribution<int>(12, 16)(random);
        for (int i = 0; int(rects.size()) < count; ++i) {
            const QSizeF size(std::round(logUniform(16, 900)), std::round(logUniform(16, 900)));
            rects.push_back(QRectF(QPointF(15000.0 + 2500.0 * (i % 4), 2500.0 * (i / 4)), size));
        }
        std::vector<int> order(rects.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        std::vector<MovableImageItem *> images(rects.size());
        for (int i : order) {
            images[size_t(i)] = addImage(rects[size_t(i)], QColor::fromHsv((i * 47) % 360, 200, 210));
            MovableImageItem *image = images[size_t(i)];
            if (i >= 5 && random() % 3 == 0)
                image->setRotation(turns[random() % turns.size()]);
            if (random() % 4 == 0)
                image->setFlippedH(true);
            if (random() % 5 == 0)
                image->setFlippedV(true);
        }
        // The report's square: turned, under a title typed at 4.9 times and dragged below it.
        images[3]->setRotation(-194.5);
        MovableTextItem *under = addTitle(images[3], texts[1], 4.9);
        dragTitle(under, images[3]->mapToScene(QPointF(0, 200 + under->boundingRect().height() * 4.9))
                             - images[3]->mapToScene(QPointF(0, 0)));

        // Titles of every kind on about half the others; the kind in turn so that each shows.
        MovableTextItem *toTurnWithR = nullptr;
        int kind = int(random() % 4);
        for (size_t i = 0; i < images.size(); ++i) {
            if (i == 3 || (i >= 5 && random() % 2 == 0))
                continue;
            MovableTextItem *title = addTitle(images[i], texts[random() % texts.size()],
                                              titleScales[random() % titleScales.size()]);
            switch (kind++ % 4) {
            case 1:
                turnTitle(title, std::uniform_real_distribution<double>(-120, 120)(random));
                break;
            case 2:
                dragTitle(title, QPointF(std::uniform_real_distribution<double>(-60, 60)(random), -40));
                break;
            case 3:
                if (!toTurnWithR)
                    toTurnWithR = title;
                break;
            default:
                break;
            }
        }

        // Two groups made with Ctrl+G (their titles go in with them): the first titled, the
        // second turned.
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        QVERIFY(xPointerTo(view, view->rect().center()));
        for (int g = 0; g < 2; ++g) {
            canvas->scene->clearSelection();
            const size_t first = 5 + 3 * size_t(g);
            for (size_t m = first; m < first + 2 + size_t(g); ++m)
                images[m]->setSelected(true);
            key(QStringLiteral("ctrl+g"));
            QTRY_VERIFY(GroupItem::fromItem(images[first]->parentItem()));
            GroupItem *group = GroupItem::fromItem(images[first]->parentItem());
            QTRY_VERIFY(!group->relayoutTimer.isActive());
            if (g == 0)
                turnTitle(addTitle(group, QStringLiteral("Group of references"), 3.0), 25);
            else
                group->setRotation(-194.5);
        }
        canvas->scene->clearSelection();
        QVERIFY(toTurnWithR);
        turnTitleWithR(toTurnWithR);
    }

    bool settled() const { return groupsLaidOut(canvas->scene); }

    // Ctrl+S, then the saved file read back.
    void saveAndRead(SavedBoard *saved)
    {
        QVERIFY(!canvas->undoStack->isClean());
        key(QStringLiteral("ctrl+s"));
        QTRY_VERIFY(canvas->undoStack->isClean());
        QVERIFY(readSavedBoard(window->currentProjectPath(), saved));
    }

    // The board as it is now and as its saved file holds it equal `poses` and `saved`.
    void checkBoard(const std::map<const QGraphicsItem *, ItemPose> &poses, const SavedBoard &saved,
                    const QString &when)
    {
        QTRY_VERIFY(settled());
        QTRY_VERIFY2(poseDifferences(boardPoses(canvas->scene), poses).isEmpty(),
                     qPrintable(when + QStringLiteral(":\n") + poseDifference(boardPoses(canvas->scene), poses)));
        SavedBoard now;
        saveAndRead(&now);
        QVERIFY2(savedDifferences(now, saved).isEmpty(),
                 qPrintable(when + QStringLiteral(", saved:\n") + savedDifferences(now, saved).join('\n')));
    }

    // Selects what the command acts on: the whole board with Ctrl+A, or a part of it (at
    // least three loose images, some of the other loose items, titles and group members)
    // selected one by one in a shuffled order.
    void selectForArrange(bool all, std::mt19937 &random)
    {
        canvas->scene->clearSelection();
        if (all) {
            QVERIFY(xPointerTo(view, view->rect().center()));
            key(QStringLiteral("ctrl+a"));
            QTRY_VERIFY(canvas->scene->selectedItems().size() >= 3);
            return;
        }
        std::vector<QGraphicsItem *> images;
        std::vector<QGraphicsItem *> others;
        const std::vector<QGraphicsItem *> loose = looseItems();
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (!dynamic_cast<MovableImageItem *>(item) && !GroupItem::fromItem(item))
                continue;
            const bool isLoose = std::find(loose.begin(), loose.end(), item) != loose.end();
            if (isLoose && !dynamic_cast<MovableTextItem *>(item) && !GroupItem::fromItem(item))
                images.push_back(item);
            else
                others.push_back(item);
        }
        std::shuffle(images.begin(), images.end(), random);
        std::vector<QGraphicsItem *> chosen;
        for (size_t i = 0; i < images.size(); ++i) {
            if (i < 3 || random() % 3 != 0)
                chosen.push_back(images[i]);
        }
        for (QGraphicsItem *item : others) {
            if (random() % 2 == 0)
                chosen.push_back(item);
        }
        std::shuffle(chosen.begin(), chosen.end(), random);
        for (QGraphicsItem *item : chosen)
            item->setSelected(true);
    }

    // Every arrange command on the board as it stands, each from the same board: the
    // command, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Z again, the board and its saved file checked
    // after each.
    void arrangeUndoRedoEach(int seed)
    {
        const QString path = dir.filePath(QStringLiteral("board-%1.crv").arg(seed));
        QVERIFY(window->writeProject(path));
        window->setCurrentFile(path);
        canvas->undoStack->setClean();
        QTRY_VERIFY(settled());
        const auto base = boardPoses(canvas->scene);
        SavedBoard baseSaved;
        QVERIFY(readSavedBoard(path, &baseSaved));
        resetBoardView(canvas, QPointF(0, 0));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        // The whole board in view (F with nothing selected), as a user looks at a board
        // being rearranged. (At zoom 1 the frame of a selection reached tens of thousands
        // of pixels past the window, and every repaint stroked all of it.)
        canvas->scene->clearSelection();
        key(QStringLiteral("f"));

        std::mt19937 random{quint32(seed * 7919)};
        int index = 0;
        for (const Arrange &arrange : kArranges) {
            const bool all = (index++ + seed) % 2 == 0;
            const QString what = QStringLiteral("%1 (%2)").arg(QLatin1String(arrange.name),
                                                               all ? QStringLiteral("Ctrl+A") : QStringLiteral("a part"));
            if (arrange.denseMode >= 0)
                QSettings().setValue(kDenseModeKey, arrange.denseMode);
            selectForArrange(all, random);
            if (QTest::currentTestFailed())
                return;
            const int step = canvas->undoStack->index();
            key(QLatin1String(arrange.keys));
            QTRY_VERIFY2(canvas->undoStack->index() == step + 1, qPrintable(what + QStringLiteral(" made no step")));
            QTRY_VERIFY(settled());
            const auto arranged = boardPoses(canvas->scene);
            QVERIFY2(!poseDifferences(arranged, base).isEmpty(), qPrintable(what + QStringLiteral(" changed nothing")));
            SavedBoard arrangedSaved;
            saveAndRead(&arrangedSaved);
            if (QTest::currentTestFailed())
                return;

            key(QStringLiteral("ctrl+z"));
            QTRY_COMPARE(canvas->undoStack->index(), step);
            checkBoard(base, baseSaved, what + QStringLiteral(", undone"));
            if (QTest::currentTestFailed())
                return;
            key(QStringLiteral("ctrl+shift+z"));
            QTRY_COMPARE(canvas->undoStack->index(), step + 1);
            checkBoard(arranged, arrangedSaved, what + QStringLiteral(", redone"));
            if (QTest::currentTestFailed())
                return;
            key(QStringLiteral("ctrl+z"));
            QTRY_COMPARE(canvas->undoStack->index(), step);
            QTRY_VERIFY(settled());
            QVERIFY2(poseDifferences(boardPoses(canvas->scene), base).isEmpty(),
                     qPrintable(what + QStringLiteral(", undone again:\n")
                                + poseDifference(boardPoses(canvas->scene), base)));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        QSettings().setValue(QStringLiteral("layout/spacing"), 10);
        QVERIFY(dir.isValid());
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanup()
    {
        QSettings().remove(kDenseModeKey);
        canvas->scene->clearSelection();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        window->setCurrentFile(QString());
    }

    void cleanupTestCase() { closeShownMainWindow(window); }

    // The report's steps: a 2000 x 40 strip, a 200 x 200 image with its title under it
    // (typed at 4.9 times and dragged below it) and a 300 x 300 image, the square upright
    // or turned by -194.5 degrees; a click on the empty board, Ctrl+A, Match Heights
    // (Ctrl+Alt+Left) or Match Widths (Transform > Match Widths, clicked), Ctrl+Z. The
    // board is made again in every order of its images, and each time the title comes
    // back exactly: its place, offset and mark, on the board and in the saved file; and
    // Ctrl+Shift+Z gives the matched board. Three orders per row (each image made first
    // once), twelve boards in all.
    void matchSizeThenUndoPutsTheTitleBack_data()
    {
        QTest::addColumn<QString>("match");
        QTest::addColumn<double>("turn");
        QTest::newRow("heights by key, upright") << QStringLiteral("ctrl+alt+Left") << 0.0;
        QTest::newRow("heights by key, turned") << QStringLiteral("ctrl+alt+Left") << -194.5;
        QTest::newRow("widths by menu, upright") << QStringLiteral("Match Widths") << 0.0;
        QTest::newRow("widths by menu, turned") << QStringLiteral("Match Widths") << -194.5;
    }
    void matchSizeThenUndoPutsTheTitleBack()
    {
        QFETCH(QString, match);
        QFETCH(double, turn);
        const QList<QRectF> rects{QRectF(0, 0, 2000, 40), QRectF(0, 300, 200, 200), QRectF(600, 300, 300, 300)};
        for (int start = 0; start < 3; ++start) {
            const std::vector<int> order{start, (start + 1) % 3, (start + 2) % 3};
            std::vector<MovableImageItem *> images(3);
            MovableTextItem *title = nullptr;
            for (int i : order) {
                images[size_t(i)] = addImage(rects[i], QColor(60 + 70 * i, 90, 200));
                if (i == 1) {
                    images[1]->setRotation(turn);
                    title = addTitle(images[1], QStringLiteral("Blue square"), 4.9);
                    dragTitle(title, images[1]->mapToScene(QPointF(0, 210)) - images[1]->mapToScene(QPointF(0, 0))
                                         + QPointF(0, title->boundingRect().height() * 4.9));
                }
            }
            QVERIFY(title->userPositioned);
            const QString path = dir.filePath(QStringLiteral("match-%1.crv").arg(start));
            QVERIFY(window->writeProject(path));
            window->setCurrentFile(path);
            canvas->undoStack->setClean();
            const auto base = boardPoses(canvas->scene);
            SavedBoard baseSaved;
            QVERIFY(readSavedBoard(path, &baseSaved));
            resetBoardView(canvas, QPointF(1000, 300));
            QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());

            // A click on the empty board, then Ctrl+A and the command.
            const QPoint empty = canvas->mapFromScene(QPointF(1500, 450));
            QVERIFY(xPointerTo(view, empty));
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
            key(QStringLiteral("ctrl+a"));
            QTRY_COMPARE(canvas->scene->selectedItems().size(), qsizetype(4));
            if (match.startsWith(QLatin1String("ctrl"))) {
                key(match);
            } else {
                QMenu *menu = openMenuBarMenu(window->menuBar(), QStringLiteral("Transform"));
                QVERIFY(menu);
                QVERIFY(clickMenuRow(menu, match));
            }
            QTRY_COMPARE(canvas->undoStack->index(), 1);
            // The square took the strip's height, or the strip the square's width.
            QVERIFY(images[1]->scale() < 0.5 || images[0]->scale() < 0.5);
            const auto matched = boardPoses(canvas->scene);
            SavedBoard matchedSaved;
            saveAndRead(&matchedSaved);

            key(QStringLiteral("ctrl+z"));
            QTRY_COMPARE(canvas->undoStack->index(), 0);
            const QString when = QStringLiteral("made in the order %1 %2 %3, undone").arg(order[0]).arg(order[1]).arg(order[2]);
            checkBoard(base, baseSaved, when);
            if (QTest::currentTestFailed())
                return;
            key(QStringLiteral("ctrl+shift+z"));
            QTRY_COMPARE(canvas->undoStack->index(), 1);
            checkBoard(matched, matchedSaved, QStringLiteral("redone"));
            if (QTest::currentTestFailed())
                return;
            cleanup();
        }
    }

    // Every arrange command, undone and redone, on seeded boards.
    void everyArrangeUndoesExactly_data()
    {
        QTest::addColumn<int>("seed");
        for (int seed : {1, 2})
            QTest::newRow(qPrintable(QStringLiteral("board %1").arg(seed))) << seed;
    }
    void everyArrangeUndoesExactly()
    {
        QFETCH(int, seed);
        randomBoard(seed);
        if (QTest::currentTestFailed())
            return;
        arrangeUndoRedoEach(seed);
    }
};

CORVANA_TEST_MAIN(TestArrangeUndoGl)
#include "tst_arrangeundo_gl.moc"
