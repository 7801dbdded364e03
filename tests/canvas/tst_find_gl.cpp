// Finding text in the notes of a shown main window, with real keys: Shift+F opens the
// find bar at the top centre, Enter selects the topmost matching note and fits the view
// to it, further Enters walk every occurrence and wrap around, the current occurrence
// shows blue and the others yellow on screen, Escape closes and removes the highlights,
// and a note deleted meanwhile makes the next step search afresh.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/FindBar.h"
#include "canvas/FindController.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"
#include "widgets/SelectionFilterBar.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QUndoStack>

#include <memory>

namespace {

struct ScreenColours
{
    int blue = 0;
    int yellow = 0;
    double blueX = 0;   // mean x of the blue pixels
    double yellowX = 0; // mean x of the yellow pixels
};

// Blue and yellow highlight pixels in the widget-local rectangle, read from the screen.
ScreenColours highlightPixels(QWidget *widget, const QRect &local)
{
    const QPoint global = widget->mapToGlobal(local.topLeft());
    const QImage shot
        = widget->screen()->grabWindow(0, global.x(), global.y(), local.width(), local.height()).toImage();
    ScreenColours found;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > 150 && c.blue() > c.red() + 80 && c.blue() > c.green() + 40) {
                ++found.blue;
                found.blueX += x;
            } else if (c.red() > 150 && c.green() > 110 && c.blue() < 90) {
                ++found.yellow;
                found.yellowX += x;
            }
        }
    }
    if (found.blue)
        found.blueX /= found.blue;
    if (found.yellow)
        found.yellowX /= found.yellow;
    return found;
}

} // namespace

class TestFindGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    MovableTextItem *addNote(const QString &text, QPointF pos)
    {
        auto *note = new MovableTextItem(text);
        note->setPos(pos);
        canvas->addItem(note);
        return note;
    }

    FindBar *bar() const { return canvas->findController->findBar(); }

    // Shift+F on the board, then the text typed into the field and Enter.
    void findText(const QString &text)
    {
        if (!bar())
            QTest::keyClick(view, Qt::Key_F, Qt::ShiftModifier);
        QVERIFY(bar());
        bar()->field()->clear();
        QTest::keyClicks(bar()->field(), text);
        QTest::keyClick(bar()->field(), Qt::Key_Return);
    }

    void pressEnter() { QTest::keyClick(bar()->field(), Qt::Key_Return); }

    QString status() const { return bar()->statusLabel()->text(); }

private slots:
    void initTestCase()
    {
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void init()
    {
        corvana::test::resetBoardView(canvas, QPointF(0, 0));
    }

    void cleanup()
    {
        canvas->findController->close();
        canvas->setInfoHudVisible(false);
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }

    void cleanupTestCase()
    {
        corvana::test::closeShownMainWindow(window);
    }

    // Shift+F opens the bar centred 12 px below the top with its field focused; with the
    // selection filter bar showing it sits 6 px below that; a resize re-centres it and
    // gives its field the focus with the text selected.
    void barPlacementAndResize()
    {
        QTest::keyClick(view, Qt::Key_F, Qt::ShiftModifier);
        QVERIFY(canvas->findController->isActive());
        QVERIFY(bar() && bar()->isVisible());
        QTRY_VERIFY(bar()->field()->hasFocus());
        QCOMPARE(bar()->x(), (canvas->width() - bar()->width()) / 2);
        QCOMPARE(bar()->y(), 12);

        canvas->setInfoHudVisible(true);
        SelectionFilterBar *filter = canvas->selectionFilterBar;
        QVERIFY(filter->isVisible());
        QTest::keyClick(view, Qt::Key_F, Qt::ShiftModifier);
        const int filterBottom = filter->mapTo(canvas, QPoint(0, 0)).y() + filter->height();
        QCOMPARE(bar()->y(), filterBottom + 6);

        QTest::keyClicks(bar()->field(), QStringLiteral("abc"));
        canvas->setFocus();
        const QSize before = window->size();
        const int canvasWidth = canvas->width();
        window->resize(before.width() - 200, before.height());
        QTRY_VERIFY(canvas->width() < canvasWidth);
        QTRY_COMPARE(bar()->x(), (canvas->width() - bar()->width()) / 2);
        QTRY_VERIFY(bar()->field()->hasFocus());
        QCOMPARE(bar()->field()->selectedText(), QStringLiteral("abc"));
        window->resize(before);
    }

    // Enter walks every occurrence, topmost note first and in text order within a note,
    // selecting each note and fitting the view to it, and wraps to 1 / total.
    void enterWalksEveryOccurrence()
    {
        MovableTextItem *bottom = addNote(QStringLiteral("CAT"), QPointF(-600, 300));
        addNote(QStringLiteral("dog"), QPointF(0, 0));
        MovableTextItem *top = addNote(QStringLiteral("a cat and a Cat"), QPointF(500, -400));

        findText(QStringLiteral("cat"));
        QCOMPARE(status(), QStringLiteral("1 / 3"));
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{top});
        QCOMPARE(top->findCurrent, 0);
        QCOMPARE(bottom->findCurrent, -1);
        QCOMPARE(bottom->findQuery, QStringLiteral("cat"));
        // The view is fitted to the note with a margin of half its larger side.
        const QPointF shownCentre = canvas->mapToScene(view->rect().center());
        QVERIFY(QLineF(shownCentre, top->sceneBoundingRect().center()).length() < 2);
        const QRectF shown = canvas->mapToScene(view->rect()).boundingRect();
        QVERIFY(shown.contains(top->sceneBoundingRect()));
        QVERIFY(!shown.contains(bottom->sceneBoundingRect()));

        pressEnter();
        QCOMPARE(status(), QStringLiteral("2 / 3"));
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{top});
        QCOMPARE(top->findCurrent, 1);
        pressEnter();
        QCOMPARE(status(), QStringLiteral("3 / 3"));
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{bottom});
        QCOMPARE(top->findCurrent, -1);
        QCOMPARE(bottom->findCurrent, 0);
        pressEnter();
        QCOMPARE(status(), QStringLiteral("1 / 3"));
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{top});

        // Only the case of the field changed: a new search from the first match.
        pressEnter();
        QCOMPARE(status(), QStringLiteral("2 / 3"));
        bar()->field()->setText(QStringLiteral("CAT"));
        pressEnter();
        QCOMPARE(status(), QStringLiteral("1 / 3"));
        QCOMPARE(top->findQuery, QStringLiteral("CAT"));
        QCOMPARE(top->findCurrent, 0);
    }

    void occurrencesDoNotOverlap()
    {
        addNote(QStringLiteral("aaa"), QPointF(0, 0));
        findText(QStringLiteral("aa"));
        QCOMPARE(status(), QStringLiteral("1 / 1"));
        findText(QStringLiteral("   "));
        QCOMPARE(status(), QStringLiteral("1 / 1")); // blanks do nothing
    }

    // No hit: "No items found", and selection and view stay as they were.
    void noHitLeavesSelectionAndView()
    {
        MovableTextItem *note = addNote(QStringLiteral("hello"), QPointF(300, 300));
        note->setSelected(true);
        const QTransform before = canvas->transform();
        const QPointF centre = canvas->mapToScene(view->rect().center());
        findText(QStringLiteral("xyz"));
        QCOMPARE(status(), QStringLiteral("No items found"));
        QVERIFY(bar()->statusLabel()->isVisible());
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{note});
        QCOMPARE(canvas->transform(), before);
        QCOMPARE(canvas->mapToScene(view->rect().center()), centre);
        QCOMPARE(note->findQuery, QString());
    }

    // Shift+F, a text without a match and Return, all on the X keyboard: "No items found"
    // shows beside the Find button and the whole field stays in view, at least 200 px wide,
    // the Find button's blue starting right of it and the typed text shown whole; the bar
    // stays centred. A match afterwards shows its count the same way.
    void statusLeavesTheWholeFieldInView()
    {
        QVERIFY2(corvana::test::xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        addNote(QStringLiteral("cat"), QPointF(0, 0));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());
        QVERIFY(corvana::test::xdotool({QStringLiteral("key"), QStringLiteral("shift+f")}));
        QTRY_VERIFY(bar() && bar()->field()->hasFocus());

        const struct
        {
            QString typed;
            QString status;
        } rows[] = {
            {QStringLiteral("no such words here"), QStringLiteral("No items found")},
            {QStringLiteral("cat"), QStringLiteral("1 / 1")},
        };
        for (const auto &row : rows) {
            bar()->field()->clear();
            QVERIFY(corvana::test::xdotool(
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), row.typed}));
            QTRY_COMPARE(bar()->field()->text(), row.typed);
            QVERIFY(corvana::test::xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            QTRY_COMPARE(status(), row.status);
            QTRY_VERIFY(bar()->statusLabel()->isVisible());

            QLineEdit *field = bar()->field();
            QVERIFY2(field->width() >= 200, qPrintable(QString::number(field->width())));
            // The status shows whole between the Find button and the close button, in its
            // colour on the screen.
            QLabel *label = bar()->statusLabel();
            const QRect shownLabel = label->geometry();
            QVERIFY2(shownLabel.width() >= label->sizeHint().width(), qPrintable(QString::number(shownLabel.width())));
            QVERIFY(shownLabel.left() > bar()->findButton()->geometry().right());
            QVERIFY(shownLabel.right() < bar()->closeButton()->geometry().left());
            const auto statusColour = [](QColor c) { return c.red() > 200 && c.blue() < 170; };
            QTRY_VERIFY_WITH_TIMEOUT(corvana::test::countScreenPixels(bar(), shownLabel, statusColour) > 20, 5000);
            QCOMPARE(bar()->x(), (canvas->width() - bar()->width()) / 2);
            // Read from the screen along the middle of the field: the button's blue starts
            // right of the field, and the typed text (white) spans its whole width.
            const QRect band(QPoint(0, field->geometry().center().y() - 6), QSize(bar()->width(), 13));
            const int typedWidth = field->fontMetrics().horizontalAdvance(row.typed);
            int blueStart = -1;
            int textWidth = 0;
            const auto readBar = [&] {
                const QPoint global = bar()->mapToGlobal(band.topLeft());
                const QImage shot =
                    bar()->screen()->grabWindow(0, global.x(), global.y(), band.width(), band.height()).toImage();
                // The button is the first run of blue columns; the field's focus border (the
                // same blue) is one column wide.
                blueStart = -1;
                int textLeft = -1;
                int textRight = -1;
                int run = 0;
                for (int x = 0; x < shot.width() && blueStart < 0; ++x) {
                    bool blue = false;
                    for (int y = 0; y < shot.height(); ++y) {
                        const QColor c = shot.pixelColor(x, y);
                        blue = blue || (c.blue() > 180 && c.red() < 60 && c.green() > 90);
                        if (c.red() > 150 && c.green() > 150 && c.blue() > 150) {
                            textLeft = textLeft < 0 ? x : textLeft;
                            textRight = x;
                        }
                    }
                    run = blue ? run + 1 : 0;
                    if (run == 6)
                        blueStart = x - 5;
                }
                textWidth = textLeft < 0 ? 0 : textRight - textLeft + 1;
                return blueStart >= field->x() + 200 && textWidth >= typedWidth - 4;
            };
            // The screen follows within a few frames.
            QTRY_VERIFY2_WITH_TIMEOUT(readBar(),
                                      qPrintable(QStringLiteral("blue from x %1, text shown over %2 px of %3")
                                                     .arg(blueStart)
                                                     .arg(textWidth)
                                                     .arg(typedWidth)),
                                      5000);
        }
    }

    // Escape closes the bar, removes every highlight, keeps the last match selected and
    // gives the board the keys again.
    void escapeClosesAndClears()
    {
        MovableTextItem *first = addNote(QStringLiteral("one cat"), QPointF(0, 0));
        MovableTextItem *second = addNote(QStringLiteral("two cats"), QPointF(0, 200));
        findText(QStringLiteral("cat"));
        pressEnter();
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{first});
        const QTransform fitted = canvas->transform();
        QTest::keyClick(bar()->field(), Qt::Key_Escape);
        QVERIFY(!canvas->findController->isActive());
        QVERIFY(!bar());
        QCOMPARE(first->findQuery, QString());
        QCOMPARE(second->findQuery, QString());
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{first});
        QCOMPARE(canvas->transform(), fitted);
        QTRY_VERIFY(canvas->hasFocus());
    }

    // On the display the current occurrence is blue and the others yellow; a step moves
    // the blue one.
    void highlightsOnScreen()
    {
        MovableTextItem *note = addNote(QStringLiteral("cat      cat"), QPointF(0, 0));
        findText(QStringLiteral("cat"));
        QCOMPARE(status(), QStringLiteral("1 / 2"));
        // Inside the note's box, clear of the selection frame drawn on its edges.
        const QRect box = canvas->mapFromScene(note->sceneBoundingRect()).boundingRect().adjusted(8, 8, -8, -8);
        QTRY_VERIFY_WITH_TIMEOUT(highlightPixels(view, box).blue > 20 && highlightPixels(view, box).yellow > 20,
                                 5000);
        ScreenColours colours = highlightPixels(view, box);
        QVERIFY2(colours.blueX < colours.yellowX, "the first occurrence is the current one");

        pressEnter();
        QTRY_VERIFY_WITH_TIMEOUT(highlightPixels(view, box).blueX > highlightPixels(view, box).yellowX, 5000);
        colours = highlightPixels(view, box);
        QVERIFY(colours.blue > 20 && colours.yellow > 20);

        QTest::keyClick(bar()->field(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(highlightPixels(view, box).blue + highlightPixels(view, box).yellow == 0, 5000);
    }

    // A matched note deleted meanwhile, its undo history dropped: the next Enter searches
    // afresh over the notes that are left.
    void deletedMatchStartsAFreshSearch()
    {
        MovableTextItem *gone = addNote(QStringLiteral("cat"), QPointF(0, 0));
        MovableTextItem *kept = addNote(QStringLiteral("cat"), QPointF(0, 300));
        findText(QStringLiteral("cat"));
        QCOMPARE(status(), QStringLiteral("1 / 2"));
        canvas->scene->clearSelection();
        gone->setSelected(true);
        canvas->deleteSelected();
        canvas->undoStack->clear(); // the note is destroyed
        pressEnter();
        QCOMPARE(status(), QStringLiteral("1 / 1"));
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{kept});
        pressEnter();
        QCOMPARE(status(), QStringLiteral("1 / 1"));
    }

    // A tiny note is not zoomed in past the canvas's zoom range.
    void fitStaysWithinTheZoomRange()
    {
        MovableTextItem *note = addNote(QStringLiteral("speck"), QPointF(0, 0));
        note->setScale(0.0005);
        findText(QStringLiteral("speck"));
        QCOMPARE(status(), QStringLiteral("1 / 1"));
        QVERIFY2(canvas->transform().m11() <= ImageCanvas::kMaxZoom + 1e-9,
                 qPrintable(QString::number(canvas->transform().m11())));
        QVERIFY(canvas->transform().m11() > 1);
    }
};

CORVANA_TEST_MAIN(TestFindGl)
#include "tst_find_gl.moc"
