// Packing densely on a shown main window with groups and titles, driven by real X keys
// (Ctrl+G, Ctrl+A, Ctrl+P, Ctrl+Z, Ctrl+Shift+Z, the arrow keys), read back from the
// screen and from a saved and reopened board: a group comes back exactly as it was after
// an undo of anything that moved its members, a selected group is packed as one block
// with its members in place, a title wider than its rescaled image covers no image, and
// titles typed far wider than their images (T, the text, Escape at a far zoom) leave
// every image its size among the others.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "BoardPoses.h"
#include "ModalDialogs.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "XInput.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QDialog>
#include <QGraphicsScene>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <map>
#include <random>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace corvana::test;

namespace {

const QString kModeKey = QStringLiteral("densePack/mode");

bool near(double a, double b, double eps = 1e-6)
{
    return std::abs(a - b) <= eps;
}

bool sameRect(const QRectF &a, const QRectF &b, double eps = 1e-6)
{
    return near(a.left(), b.left(), eps) && near(a.top(), b.top(), eps) && near(a.right(), b.right(), eps)
        && near(a.bottom(), b.bottom(), eps);
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Two rectangles share area (touching edges do not count).
bool overlap(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() - 1e-6 && b.left() < a.right() - 1e-6 && a.top() < b.bottom() - 1e-6
        && b.top() < a.bottom() - 1e-6;
}

GroupItem *onlyGroup(QGraphicsScene *scene)
{
    GroupItem *found = nullptr;
    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem *group = GroupItem::fromItem(item)) {
            if (found)
                return nullptr;
            found = group;
        }
    }
    return found;
}

// What a user sees of a group: where it stands and the background it draws.
struct GroupState
{
    QPointF pos;
    double scale = 1;
    QRectF extent;
    QRectF sceneRect;
};

GroupState stateOf(const GroupItem *group)
{
    return {group->pos(), group->scale(), group->extent, group->sceneBoundingRect()};
}

QString describe(const GroupState &s)
{
    return QStringLiteral("pos (%1, %2) scale %3 extent %4")
        .arg(s.pos.x())
        .arg(s.pos.y())
        .arg(s.scale)
        .arg(describe(s.extent));
}

bool sameState(const GroupState &a, const GroupState &b)
{
    return near(a.pos.x(), b.pos.x()) && near(a.pos.y(), b.pos.y()) && near(a.scale, b.scale)
        && sameRect(a.extent, b.extent) && sameRect(a.sceneRect, b.sceneRect);
}


// The blocks a pack places: every selected top-level image or group with its titles.
std::vector<QRectF> packedBlocks(const std::vector<QGraphicsItem *> &blocks)
{
    std::vector<QRectF> rects;
    for (QGraphicsItem *block : blocks)
        rects.push_back(itemArrangeRect(block, true));
    return rects;
}

double totalArea(const std::vector<QRectF> &rects)
{
    double area = 0;
    for (const QRectF &r : rects)
        area += r.width() * r.height();
    return area;
}

// A saved board opened again in a canvas of its own, not shown, the way the window opens
// a file. (The blocking loader ends by waiting for the board's first complete frame, which
// a canvas that is not shown never draws: each such load sat out its whole wait of 10 s.)
bool reopen(const QString &path, ImageCanvas &canvas)
{
    return loadWith(Loader::Progressive, path, canvas);
}

} // namespace

class TestDensePackGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // A click of the X pointer at a point of the screen.
    void clickGlobal(QPoint at)
    {
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    }

    // One real key press on the X keyboard (xdotool's key names).
    void key(const char *combo) { QVERIFY2(xdotool({QStringLiteral("key"), QString::fromLatin1(combo)}), combo); }

    MovableImageItem *addImage(QRectF rect, QColor colour)
    {
        auto *item = new MovableImageItem(solidImage(rect.size().toSize(), colour));
        item->setPos(rect.topLeft());
        canvas->addItem(item);
        return item;
    }

    // Clicks the point of the board (viewport pixels) with the X pointer.
    void clickAt(QPoint local)
    {
        const QPoint at = view->mapToGlobal(local);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    }

    // The board's pixel at a scene point, as the screen shows it.
    QColor screenAt(QPointF scenePoint) const { return screenPixel(view, canvas->mapFromScene(scenePoint)); }

    // A pixel shows the image's own colour a little inside each of its corners.
    bool cornersShow(const MovableImageItem *item, QColor colour, QString *why) const
    {
        const QRectF r = item->sceneBoundingRect().adjusted(3, 3, -3, -3);
        for (const QPointF &p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            const QColor got = screenAt(p);
            if (!nearColour(got, colour, 8)) {
                *why = QStringLiteral("at (%1, %2) of %3: ").arg(p.x()).arg(p.y()).arg(describe(item->sceneBoundingRect()))
                    + QString::fromLatin1(describeColours(got, colour));
                return false;
            }
        }
        return true;
    }

    // Two images grouped with Ctrl+G (left) and two loose ones (right), the view on them.
    struct Board
    {
        MovableImageItem *a, *b, *c, *d;
        GroupItem *group;
    };
    Board groupedBoard()
    {
        Board board{};
        board.a = addImage(QRectF(0, 0, 120, 90), QColor(220, 60, 50));
        board.b = addImage(QRectF(0, 130, 100, 100), QColor(60, 200, 80));
        board.c = addImage(QRectF(400, 0, 130, 80), QColor(60, 90, 230));
        board.d = addImage(QRectF(400, 140, 90, 120), QColor(230, 210, 40));
        resetBoardView(canvas, QPointF(250, 120));
        [&] { QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus()); }();
        canvas->scene->clearSelection();
        board.a->setSelected(true);
        board.b->setSelected(true);
        key("ctrl+g");
        [&] { QTRY_VERIFY(onlyGroup(canvas->scene)); }();
        board.group = onlyGroup(canvas->scene);
        if (board.group)
            [&] { QTRY_VERIFY(!board.group->relayoutTimer.isActive()); }();
        return board;
    }


    // A title as a user types it over one selected item at a zoom that gives it `scale`:
    // turned as its host is and set above it in the host's frame.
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

    // A board to pack and its images with their colours.
    struct PackBoard
    {
        std::vector<std::pair<MovableImageItem *, QColor>> images;
        int titles = 0;
        int groups = 0;
        int turned = 0;
        int flipped = 0;
    };

    // The board of the report: a 2000 x 40 strip, a 200 x 200 image turned by `turn`
    // degrees (-194.5 in the report) under a long title, and a 300 x 300 image.
    PackBoard reportedBoard(double turn)
    {
        PackBoard board;
        board.images.push_back({addImage(QRectF(0, 0, 2000, 40), QColor(220, 60, 50)), QColor(220, 60, 50)});
        MovableImageItem *square = addImage(QRectF(0, 300, 200, 200), QColor(170, 60, 220));
        square->setRotation(turn);
        addTitle(square, QStringLiteral("Purple square with a long caption on it"), 1.0);
        board.images.push_back({square, QColor(170, 60, 220)});
        board.images.push_back({addImage(QRectF(600, 300, 300, 300), QColor(60, 200, 80)), QColor(60, 200, 80)});
        board.titles = board.turned = 1;
        return board;
    }

    // A seeded board reaching the extremes: a 2000 x 40 strip, a 16 x 16 image next to a
    // 4000 x 3000 one, images of any shape between, some turned (-194.5 degrees among the
    // angles), some flipped, some under titles (a few typed far out, wider than any row),
    // and three groups, one of them titled and one turned.
    void randomBoard(int seed, PackBoard &board)
    {
        std::mt19937 random{quint32(seed)};
        const auto logUniform = [&random](double lo, double hi) {
            return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random));
        };
        const QStringList texts{QStringLiteral("Strip"), QStringLiteral("Purple square with a long caption on it"),
                                QStringLiteral("Costume reference for the second guard with cape and boots"),
                                QStringLiteral("Key"), QStringLiteral("Harbour walls at dusk")};
        const std::vector<double> angles{-194.5, 90, 33, -45, 180, 7.5, -270};
        const int count = std::uniform_int_distribution<int>(12, 40)(random);
        std::vector<QSizeF> sizes{{2000, 40}, {16, 16}, {4000, 3000}};
        while (int(sizes.size()) < count)
            sizes.push_back({std::round(logUniform(16, 1200)), std::round(logUniform(16, 1200))});
        std::shuffle(sizes.begin(), sizes.end(), random);
        // Cells far enough apart that nothing overlaps before the pack.
        for (int i = 0; i < count; ++i) {
            const QColor colour = QColor::fromHsv((i * 47) % 360, 180 + (i * 13) % 60, 200);
            MovableImageItem *image =
                addImage(QRectF(QPointF(5000.0 * (i % 6), 5000.0 * (i / 6)), sizes[size_t(i)]), colour);
            if (random() % 4 == 0) {
                image->setRotation(angles[random() % angles.size()]);
                ++board.turned;
            }
            if (random() % 5 == 0) {
                image->setFlippedH(true);
                ++board.flipped;
            }
            if (random() % 6 == 0) {
                image->setFlippedV(true);
                ++board.flipped;
            }
            if (random() % 4 == 0) {
                addTitle(image, texts[int(random() % texts.size())], random() % 3 == 0 ? 3.0 : 1.0);
                ++board.titles;
            }
            board.images.push_back({image, colour});
        }
        // Three groups of two or three neighbours in the list, made with Ctrl+G (their
        // titles go into the group with them); the second titled, the third turned.
        [&] { QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus()); }();
        QVERIFY(xPointerTo(view, view->rect().center()));
        for (int g = 0; g < 3; ++g) {
            canvas->scene->clearSelection();
            const int first = 3 * g + 1;
            for (int m = first; m < first + 2 + g % 2; ++m)
                board.images[size_t(m)].first->setSelected(true);
            MovableImageItem *member = board.images[size_t(first)].first;
            key("ctrl+g");
            QTRY_VERIFY(GroupItem::fromItem(member->parentItem()));
            GroupItem *group = GroupItem::fromItem(member->parentItem());
            QTRY_VERIFY(!group->relayoutTimer.isActive());
            if (g == 1) {
                addTitle(group, QStringLiteral("Group of references"), 1.0);
                ++board.titles;
            }
            if (g == 2)
                group->setRotation(-194.5);
            ++board.groups;
        }
        canvas->scene->clearSelection();
    }

    // The Transform menu's "Pack Densely" gear clicked with the X pointer, and in its
    // dialog, once it has the keyboard, "Allow Rescaling" and then OK clicked.
    void packWithGear()
    {
        const auto answer = [](QDialog *dialog) {
            QStringList args;
            for (QRadioButton *radio : dialog->findChildren<QRadioButton *>()) {
                if (radio->text() == QLatin1String("Allow Rescaling")) {
                    const QPoint at = radio->mapToGlobal(QPoint(8, radio->height() / 2));
                    args << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y())
                         << QStringLiteral("click") << QStringLiteral("1");
                }
            }
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("OK")) {
                    const QPoint at = button->mapToGlobal(button->rect().center());
                    args << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y())
                         << QStringLiteral("click") << QStringLiteral("1");
                }
            }
            xdotool(args);
        };
        whenModal<QDialog>([answer](QDialog *dialog) {
            auto *poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [poll, dialog, answer] {
                if (QApplication::activeWindow() != dialog)
                    return;
                poll->stop();
                answer(dialog);
            });
            poll->start(10);
        });
        QMenuBar *bar = window->menuBar();
        QAction *transform = nullptr;
        for (QAction *action : bar->actions()) {
            if (action->text().remove(QLatin1Char('&')) == QLatin1String("Transform"))
                transform = action;
        }
        QVERIFY(transform && transform->menu());
        clickGlobal(bar->mapToGlobal(bar->actionGeometry(transform).center()));
        QTRY_VERIFY(transform->menu()->isVisible());
        QToolButton *gear = nullptr;
        for (QToolButton *button : transform->menu()->findChildren<QToolButton *>(QStringLiteral("settingsButton"))) {
            if (button->toolTip() == QLatin1String("Packing mode...") && button->isVisible())
                gear = button;
        }
        QVERIFY(gear);
        clickGlobal(gear->mapToGlobal(gear->rect().center()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        QSettings().setValue(QStringLiteral("layout/spacing"), 10);
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanup()
    {
        dropPendingPollers();
        QSettings().remove(kModeKey);
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }

    void cleanupTestCase()
    {
        closeShownMainWindow(window);
    }

    // The user's steps: a member nudged out of its group with the arrow key (the group
    // widens behind it), or the whole board packed with Ctrl+A, Ctrl+P; then Ctrl+Z.
    // The group is exactly as before, on screen and in the saved board; Ctrl+Shift+Z
    // brings back the state after the step.
    void undoLeavesEveryGroupAsItWas_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("member nudged out") << QStringLiteral("nudge");
        QTest::newRow("board packed") << QStringLiteral("pack");
    }
    void undoLeavesEveryGroupAsItWas()
    {
        QFETCH(QString, step);
        const Board board = groupedBoard();
        QVERIFY(board.group);
        const GroupState before = stateOf(board.group);
        QVERIFY2(sameRect(before.extent, QRectF(-20, -20, 160, 270)), qPrintable(describe(before)));
        // Right of the members, inside no image: the board until a member goes there.
        const QPointF besideGroup(170, 110);
        const QColor boardColour = screenAt(QPointF(300, 300));
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(besideGroup), boardColour, 2);
        const int commands = canvas->undoStack->count();

        if (step == QLatin1String("nudge")) {
            canvas->scene->clearSelection();
            board.a->setSelected(true);
            key("Right");
            QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
            QCOMPARE(board.a->pos(), QPointF(canvas->gridSettings.spacing, 0));
            // The group widened to hold the moved member: its background now lies there.
            QTRY_VERIFY(board.group->extent.right() > besideGroup.x());
            QTRY_VERIFY2(!nearColour(screenAt(besideGroup), boardColour, 4),
                         describeColours(screenAt(besideGroup), boardColour));
        } else {
            key("ctrl+a");
            QTRY_VERIFY(board.c->isSelected() && board.group->isSelected());
            key("ctrl+p");
            QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
            QVERIFY(!sameState(stateOf(board.group), before));
        }
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());
        const GroupState after = stateOf(board.group);

        key("ctrl+z");
        QTRY_VERIFY2(sameState(stateOf(board.group), before),
                     qPrintable(describe(stateOf(board.group)) + QStringLiteral(" wanted ") + describe(before)));
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());
        QVERIFY2(sameState(stateOf(board.group), before), qPrintable(describe(stateOf(board.group))));
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(besideGroup), boardColour, 2);

        key("ctrl+shift+z");
        QTRY_VERIFY2(sameState(stateOf(board.group), after),
                     qPrintable(describe(stateOf(board.group)) + QStringLiteral(" wanted ") + describe(after)));
        key("ctrl+z");
        QTRY_VERIFY(sameState(stateOf(board.group), before));
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());

        // Saved right after the undo and opened again: the same group.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grouped.crv"));
        QVERIFY(window->writeProject(path));
        ImageCanvas reopened;
        QVERIFY(reopen(path, reopened));
        GroupItem *loaded = onlyGroup(reopened.scene);
        QVERIFY(loaded);
        QVERIFY2(sameState(stateOf(loaded), before),
                 qPrintable(describe(stateOf(loaded)) + QStringLiteral(" wanted ") + describe(before)));
        QCOMPARE(int(loaded->memberImageItems().size()), 2);
    }

    // Ctrl+A, Ctrl+P on a board holding a group: the group is one block of the packing,
    // its members stay where they are inside it and its background keeps its size, and
    // nothing of the block overlaps. In both packing modes.
    void aSelectedGroupIsPackedAsOneBlock_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("no rescaling") << 0;
        QTest::newRow("rescaling") << 1;
    }
    void aSelectedGroupIsPackedAsOneBlock()
    {
        QFETCH(int, mode);
        QSettings().setValue(kModeKey, mode);
        const Board board = groupedBoard();
        QVERIFY(board.group);
        const GroupState before = stateOf(board.group);
        const QPointF aInGroup = board.a->pos();
        const QPointF bInGroup = board.b->pos();
        const int commands = canvas->undoStack->count();

        key("ctrl+a");
        QTRY_VERIFY(board.c->isSelected() && board.group->isSelected());
        key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());

        // The group moved as a whole: members in place inside it, background unchanged.
        QVERIFY(board.group->pos() != before.pos);
        QCOMPARE(board.a->pos(), aInGroup);
        QCOMPARE(board.b->pos(), bInGroup);
        QVERIFY2(sameRect(board.group->extent, before.extent), qPrintable(describe(board.group->extent)));
        QCOMPARE(board.a->parentItem(), static_cast<QGraphicsItem *>(board.group));
        QCOMPARE(board.b->parentItem(), static_cast<QGraphicsItem *>(board.group));
        const QRectF groupRect = board.group->sceneBoundingRect();
        const QRectF cRect = board.c->sceneBoundingRect();
        const QRectF dRect = board.d->sceneBoundingRect();
        QVERIFY2(!overlap(groupRect, cRect) && !overlap(groupRect, dRect) && !overlap(cRect, dRect),
                 qPrintable(describe(groupRect) + describe(cRect) + describe(dRect)));

        // On screen, without the selection's frame: every image whole.
        canvas->scene->clearSelection();
        resetBoardView(canvas, (groupRect | cRect | dRect).center());
        QString why;
        QTRY_VERIFY2(cornersShow(board.a, QColor(220, 60, 50), &why), qPrintable(why));
        QTRY_VERIFY2(cornersShow(board.b, QColor(60, 200, 80), &why), qPrintable(why));
        QTRY_VERIFY2(cornersShow(board.c, QColor(60, 90, 230), &why), qPrintable(why));
        QTRY_VERIFY2(cornersShow(board.d, QColor(230, 210, 40), &why), qPrintable(why));

        key("ctrl+z");
        QTRY_VERIFY2(sameState(stateOf(board.group), before), qPrintable(describe(stateOf(board.group))));
        QCOMPARE(board.c->pos(), QPointF(400, 0));
        QCOMPARE(board.d->pos(), QPointF(400, 140));
    }

    // The user's steps that lost an image: six images of different sizes and colours,
    // "-" pressed six times, each image clicked and given a title of 45 to 55 characters
    // (T, the text, Escape), so that every title is far wider than its image; then
    // Ctrl+A and a pack with rescaling, by Ctrl+P or by the gear of the Transform menu's
    // row (Allow Rescaling, OK), on the board as typed or saved and opened again first.
    // No image vanishes or shrinks far below the others: every titled image's height is
    // within a factor of four of every other's; no image or title overlaps another; each
    // image shows its colour on the screen; and the saved board holds the same scales.
    void titlesTypedFarOutKeepEveryImage_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<bool>("reopened");
        QTest::newRow("Ctrl+P") << QStringLiteral("ctrl+p") << false;
        QTest::newRow("gear, after reopening") << QStringLiteral("gear") << true;
    }
    void titlesTypedFarOutKeepEveryImage()
    {
        QFETCH(QString, pack);
        QFETCH(bool, reopened);
        // The gear's dialog picks rescaling itself; Ctrl+P packs with the stored mode.
        QSettings().setValue(kModeKey, pack == QLatin1String("gear") ? 0 : 1);
        const QList<QSize> sizes{{240, 180}, {360, 270}, {180, 300}, {420, 200}, {280, 280}, {160, 120}};
        const QList<QColor> colours{QColor(220, 60, 50),  QColor(60, 200, 80),  QColor(60, 90, 230),
                                    QColor(230, 210, 40), QColor(200, 80, 220), QColor(60, 210, 210)};
        const QStringList texts{
            QStringLiteral("Warm evening light on the harbour walls, first act"),
            QStringLiteral("Costume reference for the second guard with cape"),
            QStringLiteral("Forest path at dawn, fog between the trunks, wide shot"),
            QStringLiteral("Rooftop chase layout with three levels of chimneys"),
            QStringLiteral("Old market stall, textures of cloth and rope up close"),
            QStringLiteral("Night sky colour key for the closing shot of act two")};
        std::vector<MovableImageItem *> images;
        // Far enough apart that no title typed above one image covers another.
        for (int i = 0; i < sizes.size(); ++i)
            images.push_back(addImage(QRectF(QPointF(2600.0 * i, 0), QSizeF(sizes[i])), colours[i]));
        resetBoardView(canvas, QPointF(0, 0));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        QVERIFY(xPointerTo(view, view->rect().center()));
        for (int i = 0; i < 6; ++i)
            key("minus");
        QTRY_VERIFY(near(canvas->transform().m11(), std::pow(ImageCanvas::kZoomStepOut, 6), 1e-9));

        for (size_t i = 0; i < images.size(); ++i) {
            canvas->centerOn(images[i]->sceneBoundingRect().center());
            clickAt(canvas->mapFromScene(images[i]->sceneBoundingRect().center()));
            QTRY_VERIFY(images[i]->isSelected() && canvas->scene->selectedItems().size() == 1);
            key("t");
            QTRY_VERIFY(canvas->textInEdit);
            QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), texts[int(i)]}));
            QTRY_COMPARE(canvas->textInEdit->toPlainText(), texts[int(i)]);
            key("Escape");
            QTRY_VERIFY(!canvas->textInEdit);
            QCOMPARE(int(images[i]->attachedTitles.size()), 1);
            QCOMPARE(images[i]->attachedTitles.front()->toPlainText(), texts[int(i)]);
        }
        // The case at hand: every title far wider than its image.
        for (MovableImageItem *image : images) {
            const QRectF title = image->attachedTitles.front()->sceneBoundingRect();
            QVERIFY2(title.width() > 2 * image->sceneBoundingRect().width(), qPrintable(describe(title)));
        }

        QTemporaryDir dir;
        if (reopened) {
            const QString path = dir.filePath(QStringLiteral("titled.crv"));
            QVERIFY(window->writeProject(path));
            canvas->undoStack->setClean();
            window->openFilePath(path);
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession, 60000);
            // The same images, told apart by their sizes.
            std::vector<MovableImageItem *> loaded;
            for (const QSize &size : sizes) {
                for (MovableImageItem *image : boardImages(*canvas)) {
                    if (!image->isTextItem() && image->boundingRect().size() == QSizeF(size))
                        loaded.push_back(image);
                }
            }
            QCOMPARE(loaded.size(), images.size());
            images = loaded;
            for (MovableImageItem *image : images)
                QCOMPARE(int(image->attachedTitles.size()), 1);
            QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        }
        const int commands = canvas->undoStack->count();
        QVERIFY(xPointerTo(view, view->rect().center()));
        key("ctrl+a");
        QTRY_VERIFY(std::all_of(images.begin(), images.end(), [](MovableImageItem *i) { return i->isSelected(); }));
        if (pack == QLatin1String("gear")) {
            packWithGear();
        } else {
            key("ctrl+p");
        }
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
        QCOMPARE(QSettings().value(kModeKey).toInt(), 1);
        // The board has the keys again (after the dialog, too).
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());

        const auto checkBlock = [&](const std::vector<MovableImageItem *> &packed) {
            double lowest = std::numeric_limits<double>::infinity();
            double highest = 0;
            std::vector<QRectF> rects; // images, then titles
            for (MovableImageItem *image : packed) {
                QVERIFY2(image->scale() > 0.05, qPrintable(QString::number(image->scale())));
                lowest = std::min(lowest, image->sceneBoundingRect().height());
                highest = std::max(highest, image->sceneBoundingRect().height());
                rects.push_back(image->sceneBoundingRect());
            }
            QVERIFY2(highest <= 4 * lowest * (1 + 1e-6), qPrintable(QStringLiteral("%1 to %2").arg(lowest).arg(highest)));
            for (MovableImageItem *image : packed) {
                QCOMPARE(int(image->attachedTitles.size()), 1);
                const QRectF title = image->attachedTitles.front()->sceneBoundingRect();
                QVERIFY2(title.bottom() <= image->sceneBoundingRect().top() + 1e-6,
                         qPrintable(describe(title) + describe(image->sceneBoundingRect())));
                rects.push_back(title);
            }
            for (size_t a = 0; a < rects.size(); ++a) {
                for (size_t b = a + 1; b < rects.size(); ++b)
                    QVERIFY2(!overlap(rects[a], rects[b]), qPrintable(describe(rects[a]) + describe(rects[b])));
            }
        };
        checkBlock(images);
        if (QTest::currentTestFailed())
            return;
        QRectF block;
        for (MovableImageItem *image : images)
            block |= sceneRectWithTitles(image);
        QVERIFY2(block.width() < 2 * block.height() && block.height() < 2 * block.width(), qPrintable(describe(block)));

        // On screen, the whole block framed without the selection's frame: each image
        // shows its colour over most of it.
        canvas->scene->clearSelection();
        key("f");
        for (size_t i = 0; i < images.size(); ++i) {
            const QRectF r = images[i]->sceneBoundingRect();
            for (const QPointF &p : {r.center(), r.topLeft() + QPointF(0.2 * r.width(), 0.2 * r.height()),
                                     r.bottomRight() - QPointF(0.2 * r.width(), 0.2 * r.height())}) {
                QTRY_VERIFY2(nearColour(screenAt(p), colours[int(i)], 8),
                             describeColours(screenAt(p), colours[int(i)]));
            }
        }

        // The saved board holds the packed scales and places.
        const QString path = dir.filePath(QStringLiteral("packed.crv"));
        QVERIFY(window->writeProject(path));
        ImageCanvas saved;
        QVERIFY(reopen(path, saved));
        std::vector<MovableImageItem *> savedImages;
        for (MovableImageItem *image : images) {
            for (MovableImageItem *other : boardImages(saved)) {
                if (!other->isTextItem() && other->boundingRect().size() == image->boundingRect().size()) {
                    QVERIFY2(near(other->scale(), image->scale(), 1e-9 * image->scale())
                                 && near(other->pos().x(), image->pos().x(), 1e-6)
                                 && near(other->pos().y(), image->pos().y(), 1e-6),
                             qPrintable(QStringLiteral("saved at scale %1, packed at %2").arg(other->scale()).arg(image->scale())));
                    savedImages.push_back(other);
                }
            }
        }
        QCOMPARE(savedImages.size(), images.size());
        checkBlock(savedImages);
    }

    // Boards with turned, flipped and titled images and groups, packed with rescaling
    // by the user's keys (Ctrl+A, then Ctrl+P or the gear's dialog with Allow Rescaling
    // and OK): the packed blocks keep the board's total area (each block an image or a
    // group with its titles, as the layout measures them; the layout scales the block
    // back to the old area until it is within 2 x 10^-4 of it, so 10^-3 is allowed), and
    // no block overlaps another. Every image shows its colour on the screen, the saved
    // board holds what the board shows, Ctrl+Z puts every item back exactly (place,
    // scale, turn, flips, titles and groups) and Ctrl+Shift+Z packs it again. On the
    // reported board, its square turned either way (a quarter turn left and right, three
    // quarters, -194.5 degrees), the turned square gets the scale it gets with its turn
    // reset.
    void rescalingKeepsTheAreaOfTurnedTitledBoards_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<QString>("pack");
        QTest::addColumn<double>("turn");
        QTest::newRow("reported board, Ctrl+P") << 0 << QStringLiteral("ctrl+p") << -194.5;
        QTest::newRow("reported board, gear") << 0 << QStringLiteral("gear") << -194.5;
        for (double turn : {90.0, -90.0, 270.0, -270.0})
            QTest::newRow(qPrintable(QStringLiteral("reported board turned %1, Ctrl+P").arg(turn)))
                << 0 << QStringLiteral("ctrl+p") << turn;
        for (int seed : {3, 17, 29, 41})
            QTest::newRow(qPrintable(QStringLiteral("random board %1").arg(seed)))
                << seed << (seed % 2 ? QStringLiteral("ctrl+p") : QStringLiteral("gear")) << 0.0;
    }
    void rescalingKeepsTheAreaOfTurnedTitledBoards()
    {
        QFETCH(int, seed);
        QFETCH(QString, pack);
        QFETCH(double, turn);
        // The gear's dialog picks rescaling itself; Ctrl+P packs with the stored mode.
        QSettings().setValue(kModeKey, pack == QLatin1String("gear") ? 0 : 1);
        PackBoard board;
        if (seed == 0)
            board = reportedBoard(turn);
        else
            randomBoard(seed, board);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(board.titles > 0 && board.turned > 0);
        resetBoardView(canvas, QPointF(0, 0));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        QTRY_VERIFY(groupsLaidOut(canvas->scene));
        const auto before = boardPoses(canvas->scene);
        const int commands = canvas->undoStack->count();

        QVERIFY(xPointerTo(view, view->rect().center()));
        key("ctrl+a");
        QTRY_VERIFY(std::all_of(board.images.begin(), board.images.end(),
                                [](const auto &image) { return image.first->isSelected(); }));
        const std::vector<QGraphicsItem *> blocks = [&] {
            std::vector<QGraphicsItem *> top;
            for (QGraphicsItem *item : collectTopLevelSelection(canvas->scene->selectedItems())) {
                if (!item->parentItem())
                    top.push_back(item);
            }
            return top;
        }();
        const double areaBefore = totalArea(packedBlocks(blocks));
        if (pack == QLatin1String("gear"))
            packWithGear();
        else
            key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
        QCOMPARE(QSettings().value(kModeKey).toInt(), 1);
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());

        const std::vector<QRectF> packed = packedBlocks(blocks);
        const double areaAfter = totalArea(packed);
        qInfo("area %.6g before, %.6g after (%.3g)", areaBefore, areaAfter, areaAfter / areaBefore - 1);
        QVERIFY2(std::abs(areaAfter / areaBefore - 1) <= 1e-3,
                 qPrintable(QStringLiteral("area %1 before, %2 after").arg(areaBefore).arg(areaAfter)));
        for (size_t a = 0; a < packed.size(); ++a) {
            for (size_t b = a + 1; b < packed.size(); ++b)
                QVERIFY2(!overlap(packed[a], packed[b]), qPrintable(describe(packed[a]) + describe(packed[b])));
        }
        QTRY_VERIFY(groupsLaidOut(canvas->scene));
        const auto after = boardPoses(canvas->scene);

        // On screen, the whole board framed without the selection's frame: every image
        // large enough to read shows its colour at its centre.
        canvas->scene->clearSelection();
        key("f");
        for (const auto &[image, colour] : board.images) {
            const QPointF centre = image->mapToScene(image->boundingRect().center());
            const QRect onScreen = canvas->mapFromScene(image->sceneBoundingRect()).boundingRect();
            if (std::min(onScreen.width(), onScreen.height()) < 12)
                continue;
            QTRY_VERIFY2(nearColour(screenAt(centre), colour, 10), describeColours(screenAt(centre), colour));
        }

        // The saved board holds every item where the board shows it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("packed.crv"));
        QVERIFY(window->writeProject(path));
        ImageCanvas saved;
        QVERIFY(reopen(path, saved));
        std::map<QUuid, const QGraphicsItem *> savedByUuid;
        for (QGraphicsItem *item : saved.scene->items()) {
            if (const auto *image = dynamic_cast<const MovableImageItem *>(item))
                savedByUuid[image->uuid] = item;
            else if (const GroupItem *group = GroupItem::fromItem(item))
                savedByUuid[group->uuid] = item;
        }
        QCOMPARE(savedByUuid.size(), after.size());
        for (const auto &[item, pose] : after) {
            const auto *image = dynamic_cast<const MovableImageItem *>(item);
            const QUuid uuid = image ? image->uuid : GroupItem::fromItem(const_cast<QGraphicsItem *>(item))->uuid;
            QVERIFY(savedByUuid.count(uuid));
            const QGraphicsItem *other = savedByUuid[uuid];
            const QString where = describe(poseOf(other)) + QStringLiteral(" shown as ") + describe(pose);
            QVERIFY2(sameRect(other->sceneBoundingRect(), item->sceneBoundingRect(), 1e-6), qPrintable(where));
            QVERIFY2(near(other->scale(), pose.scale, 1e-12 * pose.scale) && other->rotation() == pose.rotation,
                     qPrintable(where));
            if (image) {
                const auto *otherImage = dynamic_cast<const MovableImageItem *>(other);
                QVERIFY2(otherImage->flippedH == pose.flippedH && otherImage->flippedV == pose.flippedV,
                         qPrintable(where));
            }
        }

        key("ctrl+z");
        QTRY_COMPARE(canvas->undoStack->index(), commands);
        QTRY_VERIFY2(poseDifference(boardPoses(canvas->scene), before).isEmpty(),
                     qPrintable(poseDifference(boardPoses(canvas->scene), before)));
        key("ctrl+shift+z");
        QTRY_COMPARE(canvas->undoStack->index(), commands + 1);
        QTRY_VERIFY2(poseDifference(boardPoses(canvas->scene), after).isEmpty(),
                     qPrintable(poseDifference(boardPoses(canvas->scene), after)));
        if (seed != 0)
            return;

        // The turned square gets the scale it gets upright: back to the board as it
        // was, its turn reset (Shift+R) and packed again.
        MovableImageItem *square = board.images[1].first;
        const double turnedScale = square->scale();
        key("ctrl+z");
        QTRY_COMPARE(canvas->undoStack->index(), commands);
        canvas->scene->clearSelection();
        square->setSelected(true);
        key("shift+r");
        QTRY_COMPARE(square->rotation(), 0.0);
        key("ctrl+a");
        QTRY_VERIFY(board.images[0].first->isSelected());
        key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->index(), commands + 2);
        QVERIFY2(turnedScale > 0.8 * square->scale() && turnedScale < 1.25 * square->scale(),
                 qPrintable(QStringLiteral("turned %1, upright %2").arg(turnedScale).arg(square->scale())));
    }

    // A title the user dragged to a place of their own (below its image) keeps that
    // place on its image through a pack that rescales the image: it moves and grows with
    // the image instead of going back above it, covers no other item, and comes back
    // with the image on undo.
    void aTitlePlacedByHandKeepsItsPlace()
    {
        QSettings().setValue(kModeKey, 1);
        MovableImageItem *hero = addImage(QRectF(0, 0, 300, 200), QColor(220, 60, 50));
        std::vector<MovableImageItem *> all{hero};
        for (int i = 0; i < 4; ++i)
            all.push_back(addImage(QRectF(400 + 130 * i, 0, 120, 90), QColor(60, 90 + 30 * i, 230)));
        auto *title = new MovableTextItem(QStringLiteral("Placed below"));
        canvas->addItem(title);
        title->attachTo(hero);
        title->repositionTitle();
        resetBoardView(canvas, QPointF(400, 100));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());

        // Dragged by the X pointer from above the image to below it.
        const QPoint from = view->mapToGlobal(canvas->mapFromScene(title->sceneBoundingRect().center()));
        const QPoint to = from + QPoint(0, 260);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                         QString::number(from.x()), QString::number(from.y() + 100), QStringLiteral("mousemove"),
                         QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
                         QStringLiteral("1")}));
        QTRY_VERIFY(title->userPositioned);
        QTRY_VERIFY(title->sceneBoundingRect().top() > hero->sceneBoundingRect().bottom());
        QCOMPARE(title->host, static_cast<QGraphicsItem *>(hero));
        const QPointF placed = title->titleOffset;
        const QPointF onHost = hero->mapFromScene(title->scenePos());
        const int commands = canvas->undoStack->count();

        key("ctrl+a");
        QTRY_VERIFY(std::all_of(all.begin(), all.end(), [](MovableImageItem *i) { return i->isSelected(); }));
        key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);

        QVERIFY2(!near(hero->scale(), 1.0, 1e-3), qPrintable(QString::number(hero->scale())));
        QVERIFY(title->userPositioned);
        QVERIFY2(near(title->titleOffset.x(), placed.x()) && near(title->titleOffset.y(), placed.y()),
                 qPrintable(QStringLiteral("offset (%1, %2), placed at (%3, %4)")
                                .arg(title->titleOffset.x())
                                .arg(title->titleOffset.y())
                                .arg(placed.x())
                                .arg(placed.y())));
        const QPointF nowOnHost = hero->mapFromScene(title->scenePos());
        QVERIFY(near(nowOnHost.x(), onHost.x(), 1e-6) && near(nowOnHost.y(), onHost.y(), 1e-6));
        QVERIFY(title->sceneBoundingRect().top() > hero->sceneBoundingRect().bottom());
        for (size_t a = 0; a < all.size(); ++a) {
            for (size_t b = a + 1; b < all.size(); ++b)
                QVERIFY2(!overlap(sceneRectWithTitles(all[a]), sceneRectWithTitles(all[b])),
                         qPrintable(describe(sceneRectWithTitles(all[a])) + describe(sceneRectWithTitles(all[b]))));
        }

        key("ctrl+z");
        QTRY_VERIFY(near(hero->scale(), 1.0));
        QVERIFY(title->userPositioned);
        QVERIFY(near(title->titleOffset.x(), placed.x()) && near(title->titleOffset.y(), placed.y()));
    }

    // A title wider than its image once the image is scaled down for its row: the packed
    // place of the titled image is as wide as its title, so the title covers no
    // neighbour; it stays above its own image at its own size; undo and redo put it back
    // on either side.
    void aWideTitleCoversNoImage()
    {
        QSettings().setValue(kModeKey, 1);
        MovableImageItem *hero = addImage(QRectF(0, 0, 300, 300), QColor(220, 60, 50));
        const QList<QColor> colours{QColor(60, 200, 80), QColor(60, 90, 230), QColor(230, 210, 40),
                                    QColor(200, 80, 220), QColor(60, 210, 210)};
        std::vector<MovableImageItem *> others;
        for (int i = 0; i < colours.size(); ++i)
            others.push_back(addImage(QRectF(350 + 130 * i, 0, 120, 70), colours[i]));
        auto *title = new MovableTextItem(QStringLiteral("A rather wide title for this image"));
        canvas->addItem(title);
        title->attachTo(hero);
        title->repositionTitle();
        const double titleWidth = title->sceneBoundingRect().width();
        const QPointF titleBefore = title->scenePos();
        const QPointF offsetBefore = title->titleOffset;
        resetBoardView(canvas, QPointF(400, 100));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const int commands = canvas->undoStack->count();

        key("ctrl+a");
        QTRY_VERIFY(hero->isSelected() && others.back()->isSelected());
        key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);

        // The case at hand: the image ends up narrower than its title.
        const QRectF heroRect = hero->sceneBoundingRect();
        const QRectF titleRect = title->sceneBoundingRect();
        QVERIFY2(heroRect.width() < titleWidth - 20, qPrintable(describe(heroRect)));
        QVERIFY(near(titleRect.width(), titleWidth));
        // Above its own image, not over it, and over no other image.
        QVERIFY2(titleRect.bottom() <= heroRect.top() + 1e-6, qPrintable(describe(titleRect) + describe(heroRect)));
        std::vector<MovableImageItem *> all = others;
        all.push_back(hero);
        QRectF block;
        for (MovableImageItem *item : all) {
            block |= sceneRectWithTitles(item);
            if (item != hero)
                QVERIFY2(!overlap(titleRect, item->sceneBoundingRect()),
                         qPrintable(describe(titleRect) + describe(item->sceneBoundingRect())));
            for (MovableImageItem *other : all) {
                if (other != item)
                    QVERIFY2(!overlap(sceneRectWithTitles(item), sceneRectWithTitles(other)),
                             qPrintable(describe(sceneRectWithTitles(item)) + describe(sceneRectWithTitles(other))));
            }
        }
        // On screen (without the selection's frame) every neighbour shows whole, up to
        // its corners.
        canvas->scene->clearSelection();
        resetBoardView(canvas, block.center());
        QString why;
        for (int i = 0; i < colours.size(); ++i)
            QTRY_VERIFY2(cornersShow(others[size_t(i)], colours[i], &why), qPrintable(why));
        const QPointF titleAfter = title->scenePos();

        key("ctrl+z");
        QTRY_VERIFY(near(hero->scale(), 1.0));
        QTRY_VERIFY(near(title->scenePos().x(), titleBefore.x()) && near(title->scenePos().y(), titleBefore.y()));
        QCOMPARE(title->titleOffset, offsetBefore);
        QVERIFY(!title->userPositioned);
        QCOMPARE(title->host, static_cast<QGraphicsItem *>(hero));

        key("ctrl+shift+z");
        QTRY_VERIFY(near(title->scenePos().x(), titleAfter.x()) && near(title->scenePos().y(), titleAfter.y()));
        QVERIFY(!title->userPositioned);
    }
};

CORVANA_TEST_MAIN(TestDensePackGl)
#include "tst_densepack_gl.moc"
