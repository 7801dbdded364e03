// The create tool bar and the capsule bar it is built on, driven by real clicks and drags
// on the shown bar over a real canvas: the signals of each control and their order, the
// sections each tool shows, the width field's ranges, the bar's frame with and without
// captions and its place over the viewport, and the pen and shape defaults kept in the
// settings by the tool records the bar reports to.

#include "TestMain.h"

#include "PointerEvents.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/PenTool.h"
#include "items/ShapeTool.h"
#include "widgets/CapsuleBar.h"
#include "widgets/CreateToolBar.h"
#include "widgets/DragSpinBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

using corvana::test::sendMouse;

namespace {

// The tool tips double as lookup keys: control() finds a button by comparing its whole tool tip
// with one of these strings. A reworded tip, even in the dash or the degree sign, makes the lookup
// return null and fails the clicks built on it.
const QString kSelect = QStringLiteral("Select (1)");
const QString kDraw = QStringLiteral("Draw (2)");
const QString kRectangle = QStringLiteral("Rectangle (3) — hold Shift for square");
const QString kEllipse = QStringLiteral("Ellipse (4) — hold Shift for circle");
const QString kArrow = QStringLiteral("Arrow / Line (5) — hold Shift to snap 0/45/90°");

// A default-constructed value means that the window never came up, so each test checks bar before
// using it. The canvas lives on the heap, which keeps the bar's pointer valid when this struct is
// moved out of shownBar().
struct ShownBar {
    std::unique_ptr<ImageCanvas> canvas;
    CreateToolBar *bar = nullptr; // child of the canvas
};

// Builds a fresh canvas with a bar on it. QVERIFY cannot be used here, because it returns without
// a value; an empty ShownBar carries the failure to the caller instead.
ShownBar shownBar(QSize canvasSize = QSize(1200, 700))
{
    ShownBar shown;
    shown.canvas = std::make_unique<ImageCanvas>();
    shown.canvas->resize(canvasSize);
    shown.canvas->show();
    // The canvas has its size and is on screen before the bar is made, so the bar is placed over a
    // viewport that already has its real dimensions.
    if (!QTest::qWaitForWindowExposed(shown.canvas.get()))
        return {};
    shown.bar = new CreateToolBar(shown.canvas.get(), shown.canvas.get());
    shown.bar->showBar();
    return shown;
}

// Finds a descendant of the given type by its exact tool tip, hidden ones included, and returns
// null when there is none. Some tips contain the current value, such as the line style, so finding
// such a button also proves the state it is in.
template <typename T = QToolButton>
T *control(QWidget *bar, const QString &toolTip)
{
    const QList<T *> all = bar->findChildren<T *>();
    for (T *widget : all) {
        if (widget->toolTip() == toolTip)
            return widget;
    }
    return nullptr;
}

void click(QWidget *widget)
{
    // A null from control() or a hidden button is reported here as a test failure. QVERIFY leaves
    // only this helper, so the calling test function still runs on to its next statement.
    QVERIFY(widget && widget->isVisible());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The captions a user sees under the bar, left to right.
QStringList visibleCaptions(const QWidget *bar)
{
    // The width preview is a QLabel too, but it shows a pixmap and has no text, so the empty-text
    // check keeps it out of the list. isVisibleTo() asks whether a label would show along with the
    // bar, whatever the state of the bar's own parents.
    QList<QLabel *> labels;
    for (QLabel *label : bar->findChildren<QLabel *>()) {
        if (label->isVisibleTo(bar) && !label->text().isEmpty())
            labels.append(label);
    }
    // findChildren() follows the object tree and not the screen, so the labels are sorted by x to
    // give the order the user reads.
    std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->x() < b->x(); });
    QStringList texts;
    for (QLabel *label : labels)
        texts.append(label->text());
    return texts;
}

// Sends the bar's option signals to the pen and shape tool records, as the canvas does
// while create mode has a tool; the records keep them in the settings.
void connectToolRecords(CreateToolBar *bar, PenTool *pen, ShapeTool *shape)
{
    // The bar is the context object of these connections, so they end with it. The lambdas hold
    // plain pointers to the records, which must therefore still exist whenever the bar emits an
    // option signal.
    QObject::connect(bar, &CreateToolBar::shapeTypeChanged, bar, [shape](int type) { shape->setShapeType(type); });
    QObject::connect(bar, &CreateToolBar::arrowStartChanged, bar, [shape](int style) { shape->setArrowStart(style); });
    QObject::connect(bar, &CreateToolBar::arrowEndChanged, bar, [shape](int style) { shape->setArrowEnd(style); });
    // Pen and shapes share one width signal, so the tool that is current at the time of the signal
    // decides which record gets the value. A width set under Draw ends up in "draw/strokeWidth",
    // and one set under Ellipse in "shapes/strokeWidth".
    QObject::connect(bar, &CreateToolBar::strokeWidthChanged, bar, [bar, pen, shape](int width) {
        if (bar->currentTool() == CreateToolBar::Draw)
            pen->setStrokeWidth(width);
        else
            shape->setStrokeWidth(width);
    });
}

// Every signal of the bar as one line, in emission order.
QStringList *recordSignals(CreateToolBar *bar)
{
    // The log belongs to the bar: it is freed when the bar is destroyed, so a test must neither
    // delete it nor read it after its ShownBar is gone. Tests clear it between steps to compare
    // one step at a time.
    auto *log = new QStringList;
    QObject::connect(bar, &QObject::destroyed, [log] { delete log; });
    const auto add = [log](const QString &line) { log->append(line); };
    QObject::connect(bar, &CreateToolBar::toolChanged, bar, [add](int v) { add(QStringLiteral("tool %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::shapeTypeChanged, bar,
                     [add](int v) { add(QStringLiteral("shapeType %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::arrowEndChanged, bar,
                     [add](int v) { add(QStringLiteral("arrowEnd %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::arrowStartChanged, bar,
                     [add](int v) { add(QStringLiteral("arrowStart %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::strokeWidthChanged, bar,
                     [add](int v) { add(QStringLiteral("width %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::penStyleChanged, bar,
                     [add](int v) { add(QStringLiteral("penStyle %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::capStyleChanged, bar,
                     [add](int v) { add(QStringLiteral("cap %1").arg(v)); });
    // A bool goes through arg() as a number, so the expected lines read "strokeEnabled 0" or
    // "strokeEnabled 1", not "false" or "true".
    QObject::connect(bar, &CreateToolBar::strokeEnabledChanged, bar,
                     [add](bool v) { add(QStringLiteral("strokeEnabled %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::fillEnabledChanged, bar,
                     [add](bool v) { add(QStringLiteral("fillEnabled %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::channelPickStarted, bar,
                     [add](bool v) { add(QStringLiteral("pickStarted %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::channelPickFinished, bar,
                     [add](bool s, bool c) { add(QStringLiteral("pickFinished %1 %2").arg(s).arg(c)); });
    // Only the fact that the signal came is logged, not the colour it stands for.
    QObject::connect(bar, &CreateToolBar::colorChanged, bar, [add] { add(QStringLiteral("color")); });
    QObject::connect(bar, &CreateToolBar::cornerRadiusChanged, bar,
                     [add](int v) { add(QStringLiteral("corner %1").arg(v)); });
    QObject::connect(bar, &CreateToolBar::arrowRoundnessChanged, bar,
                     [add](int v) { add(QStringLiteral("roundness %1").arg(v)); });
    return log;
}

// Removes every key from the store that QSettings opens for the running application's name and
// organisation, so these tests must run under an identity whose settings may be lost.
void clearSettings()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

} // namespace

// Each test builds its own bar, acts on it through real widgets and compares the complete signal
// log, so an extra or reordered signal fails as surely as a lost one. Stored values a test needs
// are written before the tool records are constructed, because the records read them at that
// point. Slots ending in _data supply the rows for the slot of the same name.
class TestCreateToolBar : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() before every test function and again before every data row, so widths
    // or arrow ends stored by one row cannot become the defaults of the next.
    void init() { clearSettings(); }

    void arrowButtonReportsTypeEndAndToolInThatOrder_data()
    {
        // storedStart is the start head found in the settings; expected and storedEnd are the
        // signals of the first click and the end head kept afterwards. The end is filled in only
        // when the line would otherwise have no head at all.
        QTest::addColumn<int>("storedStart");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("storedEnd");
        QTest::newRow("no heads: a filled end is added")
            << 0 << QStringList{"shapeType 3", "arrowEnd 2", "tool 4"} << 2;
        QTest::newRow("a start head: the end stays none")
            << 1 << QStringList{"shapeType 3", "tool 4"} << 0;
    }
    // The shape type and the end head have to be reported before the tool, so that a listener
    // reacting to the tool change already has both. With a stored start of 0 the log is type 3,
    // end 2, tool 4; with a stored start of 1 the end signal is absent.
    void arrowButtonReportsTypeEndAndToolInThatOrder()
    {
        QFETCH(int, storedStart);
        QFETCH(QStringList, expected);
        QFETCH(int, storedEnd);
        QSettings().setValue(QStringLiteral("shapes/arrowStart"), storedStart);
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        PenTool pen;
        ShapeTool shape;
        // Both records are synced into the bar first, so that it knows the stored start head when
        // the arrow button decides about the end. They are connected back before the click, since
        // otherwise the reported end would never reach the settings checked below.
        shown.bar->syncFromPenTool(pen);
        shown.bar->syncFromShapeTool(shape);
        connectToolRecords(shown.bar, &pen, &shape);
        QStringList *log = recordSignals(shown.bar);

        click(control(shown.bar, kArrow));
        QCOMPARE(*log, expected);
        // The fallback of 0 matters in the row with a start head: no arrowEnd signal is sent
        // there, so the key may not exist.
        QCOMPARE(QSettings().value(QStringLiteral("shapes/arrowEnd"), 0).toInt(), storedEnd);
        QCOMPARE(QSettings().value(QStringLiteral("shapes/shapeType")).toInt(), 3);
        QVERIFY(control(shown.bar, kArrow)->isChecked());

        // The button of the current tool emits nothing and stays checked.
        log->clear();
        click(control(shown.bar, kArrow));
        QCOMPARE(*log, QStringList());
        QVERIFY(control(shown.bar, kArrow)->isChecked());
    }

    // Draw is already current on a new bar, so its first click has to be as silent as the second.
    // The shape buttons report their shape type ahead of the tool.
    void theCurrentToolEmitsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("firstClick");
        QTest::newRow("draw (the initial tool)") << kDraw << QStringList();
        QTest::newRow("select") << kSelect << QStringList{"tool 0"};
        QTest::newRow("rectangle") << kRectangle << QStringList{"shapeType 0", "tool 2"};
        QTest::newRow("ellipse") << kEllipse << QStringList{"shapeType 1", "tool 3"};
    }
    void theCurrentToolEmitsNothing()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, firstClick);
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        QStringList *log = recordSignals(shown.bar);
        click(control(shown.bar, button));
        QCOMPARE(*log, firstClick);
        log->clear();
        click(control(shown.bar, button));
        QCOMPARE(*log, QStringList());
        // Compares all five buttons, which proves both that the clicked one stayed checked on its
        // second click and that no other is checked with it.
        for (const QString &tool : {kSelect, kDraw, kRectangle, kEllipse, kArrow})
            QCOMPARE(control(shown.bar, tool)->isChecked(), tool == button);
    }

    // Choosing the tool from code reports only what follows from it, here shape type 1, and leaves
    // out toolChanged, so a caller that sets the tool is not told of its own change. Setting the
    // same tool again reports nothing.
    void setToolReportsTheShapeTypeButNeverTheTool()
    {
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        QStringList *log = recordSignals(shown.bar);
        shown.bar->setTool(CreateToolBar::Ellipse);
        QCOMPARE(*log, QStringList{"shapeType 1"});
        QVERIFY(control(shown.bar, kEllipse)->isChecked());
        log->clear();
        shown.bar->setTool(CreateToolBar::Ellipse);
        QCOMPARE(*log, QStringList());
    }

    void sectionsFollowTheTool_data()
    {
        // The captions are listed in upper case and in screen order, as visibleCaptions() returns
        // them. Only the rectangle has corners, and only the arrow has ends and roundness.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("draw") << kDraw << QStringList{"TOOL", "COLOR", "WIDTH", "STYLE", "CAP"};
        QTest::newRow("rectangle") << kRectangle << QStringList{"TOOL", "STROKE", "WIDTH", "FILL", "CORNERS"};
        QTest::newRow("ellipse") << kEllipse << QStringList{"TOOL", "STROKE", "WIDTH", "FILL"};
        QTest::newRow("arrow") << kArrow << QStringList{"TOOL", "STROKE", "WIDTH", "ENDS", "ROUNDNESS"};
        QTest::newRow("select") << kSelect << QStringList{"TOOL"};
    }
    void sectionsFollowTheTool()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, captions);
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        click(control(shown.bar, button));
        QCOMPARE(visibleCaptions(shown.bar), captions);
        // The width preview dot belongs to the pen only.
        const bool pen = button == kDraw;
        // One width field serves the pen and all the shapes, so it is hidden for Select alone.
        QCOMPARE(control<DragSpinBox>(shown.bar, QStringLiteral("Stroke Width"))->isVisible(), button != kSelect);
        const bool filled = button == kRectangle || button == kEllipse;
        QCOMPARE(control(shown.bar, QStringLiteral("No Fill"))->isVisible(), filled);
        // The tip names the current style. The settings were cleared, so the style is still
        // Continuous and the button can be found by that name under every tool, shown or not.
        QCOMPARE(control(shown.bar, QStringLiteral("Line style: Continuous — click to cycle"))->isVisible(), pen);
    }

    // Type 7 is no known shape and has to fall back to the rectangle's sections instead of leaving
    // the bar without options.
    void aSelectedShapeShowsItsOwnSections_data()
    {
        QTest::addColumn<int>("shapeType");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("ellipse") << 1 << QStringList{"TOOL", "STROKE", "WIDTH", "FILL"};
        QTest::newRow("arrow") << 3 << QStringList{"TOOL", "STROKE", "WIDTH", "ENDS", "ROUNDNESS"};
        QTest::newRow("rectangle") << 0 << QStringList{"TOOL", "STROKE", "WIDTH", "FILL", "CORNERS"};
        QTest::newRow("unknown type 7 as a rectangle")
            << 7 << QStringList{"TOOL", "STROKE", "WIDTH", "FILL", "CORNERS"};
    }
    void aSelectedShapeShowsItsOwnSections()
    {
        QFETCH(int, shapeType);
        QFETCH(QStringList, captions);
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        QStringList *log = recordSignals(shown.bar);
        // The item is constructed with a valid type and the field is overwritten afterwards, so
        // the value 7 reaches the bar through shapeType without passing through the constructor.
        AnnotationItem item(shapeType == 7 ? 0 : shapeType);
        item.shapeType = shapeType;
        shown.bar->syncFromAnnotation(item);
        QCOMPARE(visibleCaptions(shown.bar), captions);
        // Showing an item's values must stay silent. A signal here would look like an edit by the
        // user to whatever listens to the bar.
        QCOMPARE(*log, QStringList());
        // The checked tool is not changed by showing an item's options.
        QVERIFY(control(shown.bar, kDraw)->isChecked());
    }

    // The stored number is checked when the record is constructed, so a bad value in the settings
    // never becomes the shape type of new items. The cast gives QCOMPARE two operands of the same
    // type.
    void aStoredShapeTypeOutOfRangeIsARectangle()
    {
        QSettings().setValue(QStringLiteral("shapes/shapeType"), 7);
        ShapeTool shape;
        QCOMPARE(shape.shapeType, int(AnnotationItem::Rectangle));
    }

    void widthFieldRangeFollowsTheTool_data()
    {
        // The pen runs from 1 to 50 and starts at 7, the shapes run from 1 to 100 and start at 2.
        // enabledWithoutStroke tells whether the field stays usable once the shapes' stroke is
        // off.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("enabledWithoutStroke");
        QTest::newRow("pen") << kDraw << 50 << 7 << true;
        QTest::newRow("rectangle") << kRectangle << 100 << 2 << false;
        QTest::newRow("arrow") << kArrow << 100 << 2 << false;
    }
    void widthFieldRangeFollowsTheTool()
    {
        QFETCH(QString, button);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(bool, enabledWithoutStroke);
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        // Turns the stroke off under the rectangle, then starts the log, so that only the switch
        // to the tested tool is recorded. In the rectangle row the later click hits the current
        // tool and changes nothing.
        click(control(shown.bar, kSelect));
        click(control(shown.bar, kRectangle));
        click(control(shown.bar, QStringLiteral("No Stroke")));
        QStringList *log = recordSignals(shown.bar);
        click(control(shown.bar, button));
        auto *field = control<DragSpinBox>(shown.bar, QStringLiteral("Stroke Width"));
        QCOMPARE(field->minimum(), 1);
        QCOMPARE(field->maximum(), maximum);
        QCOMPARE(field->value(), value);
        // The stroke switch belongs to the shapes together: turned off for the rectangle it also
        // disables the width for the arrow, while the pen keeps its field.
        QCOMPARE(field->isEnabled(), enabledWithoutStroke);
        // Switching tools changes the field's range and value from code, and this must not be
        // reported as a new width. With records connected, such a signal would overwrite the
        // stored width of the tool just chosen.
        QVERIFY(!log->join(' ').contains(QStringLiteral("width")));
    }

    void scrubbingTheWidthReachesTheToolRecord_data()
    {
        // Two pixels of drag make one unit: 10 px take the pen from 7 to 12. The other rows
        // overshoot on purpose: 200 px would give 107 and stop at 50, and 400 px would take a
        // shape from 2 to 202 and stop at 100.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("dragRight");
        QTest::addColumn<int>("expected");
        QTest::newRow("pen, 7 + 10 px") << kDraw << "draw/strokeWidth" << 10 << 12;
        QTest::newRow("pen stops at 50") << kDraw << "draw/strokeWidth" << 200 << 50;
        QTest::newRow("shape stops at 100") << kEllipse << "shapes/strokeWidth" << 400 << 100;
    }
    void scrubbingTheWidthReachesTheToolRecord()
    {
        QFETCH(QString, button);
        QFETCH(QString, key);
        QFETCH(int, dragRight);
        QFETCH(int, expected);
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        PenTool pen;
        ShapeTool shape;
        // The records are connected but not synced into the bar, so the drag starts from the bar's
        // own initial widths, 7 for the pen and 2 for shapes.
        connectToolRecords(shown.bar, &pen, &shape);
        click(control(shown.bar, button));
        auto *field = control<DragSpinBox>(shown.bar, QStringLiteral("Stroke Width"));
        // The drag goes to the line edit inside the spin box, the child that lies under the mouse,
        // and not to the spin box itself.
        QLineEdit *edit = field->findChild<QLineEdit *>();
        const QPoint from = edit->rect().center();
        sendMouse(edit, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // The moves give positions measured from the press point, not steps from one another. For
        // a drag of 10 px integer division yields offsets of 2, 5, 7 and 10, so the last move
        // always lands on the full distance. A move has no button of its own; the left one is only
        // reported as held.
        for (int step = 1; step <= 4; ++step)
            sendMouse(edit, QEvent::MouseMove, from + QPoint(dragRight * step / 4, 0), Qt::NoButton, Qt::LeftButton);
        sendMouse(edit, QEvent::MouseButtonRelease, from + QPoint(dragRight, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(shown.bar->strokeWidthValue(), expected);
        // Checks the far end of the path, from the field through the bar's signal to the record
        // and into the settings, under the key of the tool that was current.
        QCOMPARE(QSettings().value(key).toDouble(), double(expected));
    }

    void storedDefaultsAreShownClamped()
    {
        {
            // The block ends the QSettings object before the records are constructed and read
            // these values.
            QSettings settings;
            settings.setValue(QStringLiteral("draw/strokeWidth"), 80);
            // 1e300 fits in a double but in no int, so it has to be limited before it is converted
            // for the field.
            settings.setValue(QStringLiteral("shapes/strokeWidth"), 1e300);
        }
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        PenTool pen;
        ShapeTool shape;
        // The log starts before the two syncs, so the comparison at the end also proves that
        // loading stored defaults sends no signals; both of its lines come from the click on the
        // rectangle.
        QStringList *log = recordSignals(shown.bar);
        shown.bar->syncFromPenTool(pen);
        shown.bar->syncFromShapeTool(shape);
        // Draw is current, so the pen's 80 is shown as 50. The shape width was synced as well but
        // appears only after the switch to the rectangle, limited to 100.
        QCOMPARE(shown.bar->strokeWidthValue(), 50);
        click(control(shown.bar, kRectangle));
        QCOMPARE(shown.bar->strokeWidthValue(), 100);
        QCOMPARE(*log, (QStringList{"shapeType 0", "tool 2"}));
    }

    void selectedItemsShowOnScreenSizes_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("itemWidth");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("shownForShape");
        QTest::addColumn<int>("cornerShown"); // for a radius of ten widths
        // The bar shows sizes as they appear on screen, item size times zoom: 3 × 2 = 6, and for
        // the corner 30 × 2 = 60. A width of 0.3 would round to 0 and is raised to the field's
        // minimum of 1, while its radius of 3 stays 3. Sizes too large stop at the maximum of the
        // field concerned.
        QTest::newRow("width 3 at zoom 2") << 2.0 << 3.0 << 6 << 6 << 60;
        QTest::newRow("width 0.3 at zoom 1") << 1.0 << 0.3 << 1 << 1 << 3;
        QTest::newRow("width 1e300: the field's maximum") << 1.0 << 1e300 << 50 << 100 << 500;
    }
    void selectedItemsShowOnScreenSizes()
    {
        QFETCH(double, zoom);
        QFETCH(double, itemWidth);
        QFETCH(int, shown);
        QFETCH(int, shownForShape);
        QFETCH(int, cornerShown);
        ShownBar bar = shownBar();
        QVERIFY(bar.bar);
        bar.canvas->setViewState(0, 0, zoom);
        // Makes sure that the view really has this zoom, since all expected sizes are derived from
        // it.
        QCOMPARE(bar.canvas->transform().m11(), zoom);
        QStringList *log = recordSignals(bar.bar);
        // Ellipse is made current first, so the pen sections and the pen's limit of 50 checked
        // below must come from the selected stroke and not from the active tool.
        click(control(bar.bar, kEllipse));
        log->clear();
        DrawItem stroke(itemWidth, Qt::red, Qt::SolidLine, Qt::RoundCap);
        bar.bar->syncFromStroke(stroke);
        QCOMPARE(bar.bar->strokeWidthValue(), shown);
        QCOMPARE(visibleCaptions(bar.bar), (QStringList{"TOOL", "COLOR", "WIDTH", "STYLE", "CAP"}));

        AnnotationItem shape(AnnotationItem::Rectangle);
        shape.strokeWidth = itemWidth;
        shape.cornerRadius = itemWidth * 10;
        bar.bar->syncFromAnnotation(shape);
        QCOMPARE(bar.bar->strokeWidthValue(), shownForShape);
        QCOMPARE(control<DragSpinBox>(bar.bar, QStringLiteral("Corner Radius"))->value(), cornerShown);
        // Covers both syncs, as the log was last cleared before the stroke was shown.
        QCOMPARE(*log, QStringList());
    }

    // Each toggle is wrapped in a start and a finish signal, with the change itself between them,
    // so a listener can treat the three as one step. The first flag is 1 for the stroke and 0 for
    // the fill; the finish signal adds a second flag, which is 1 for these toggles.
    void channelTogglesBracketTheirChange()
    {
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        click(control(shown.bar, kRectangle));
        QStringList *log = recordSignals(shown.bar);
        QToolButton *noStroke = control(shown.bar, QStringLiteral("No Stroke"));
        click(noStroke);
        QCOMPARE(*log, (QStringList{"pickStarted 1", "strokeEnabled 0", "pickFinished 1 1"}));
        QVERIFY(noStroke->isChecked());
        QVERIFY(!control<DragSpinBox>(shown.bar, QStringLiteral("Stroke Width"))->isEnabled());
        log->clear();
        // The button is named for the absence of fill, so checking it reports fillEnabled 0. The
        // second click turns the fill on again and leaves the button unchecked.
        click(control(shown.bar, QStringLiteral("No Fill")));
        click(control(shown.bar, QStringLiteral("No Fill")));
        QCOMPARE(*log, (QStringList{"pickStarted 0", "fillEnabled 0", "pickFinished 0 1", "pickStarted 0",
                                    "fillEnabled 1", "pickFinished 0 1"}));
        QVERIFY(!control(shown.bar, QStringLiteral("No Fill"))->isChecked());
    }

    void cyclingButtonsStepThroughTheirValues()
    {
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        QStringList *log = recordSignals(shown.bar);
        // Each click looks up the button by the value it should show at that moment, so a tip that
        // was not updated after the previous click fails the next lookup.
        for (const QString &name : {QStringLiteral("Continuous"), QStringLiteral("Dashed"), QStringLiteral("Dotted")})
            click(control(shown.bar, QStringLiteral("Line style: %1 — click to cycle").arg(name)));
        click(control(shown.bar, QStringLiteral("Cap: Round — click to cycle")));
        click(control(shown.bar, QStringLiteral("Cap: Sharp — click to cycle")));
        // The numbers are Qt's own enum values: 2, 3 and 1 are the dash, dot and solid lines, 0 is
        // the flat cap and 32 the round cap.
        QCOMPARE(*log, (QStringList{"penStyle 2", "penStyle 3", "penStyle 1", "cap 0", "cap 32"}));

        click(control(shown.bar, kArrow));
        log->clear();
        const QString end = QStringLiteral("End arrowhead (cycle None / Open / Filled)");
        const QString start = QStringLiteral("Start arrowhead (cycle None / Open / Filled)");
        // The end head stands at 2 once the arrow tool is on, so three clicks go round through 0
        // and 1 and back to 2. The start head has none yet, and its first click gives 1.
        for (int i = 0; i < 3; ++i)
            click(control(shown.bar, end));
        click(control(shown.bar, start));
        QCOMPARE(*log, (QStringList{"arrowEnd 0", "arrowEnd 1", "arrowEnd 2", "arrowStart 1"}));
    }

    void colourSwatchesAreDrawnFromTheOptions()
    {
        ShownBar shown = shownBar();
        QVERIFY(shown.bar);
        QStringList *log = recordSignals(shown.bar);
        // Setting the colour from code must redraw the swatch and the preview without reporting a
        // colour change.
        shown.bar->setDrawColor(QColor(200, 30, 40));
        QCOMPARE(*log, QStringList());
        // The icon is rendered and converted to a format with plain alpha so that single pixels
        // can be compared; (9, 9) is the middle of the 18 px swatch.
        const QImage swatch = control(shown.bar, QStringLiteral("Stroke Color"))
                                  ->icon()
                                  .pixmap(QSize(18, 18))
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(swatch.pixelColor(9, 9), QColor(200, 30, 40));
        // The width preview is a dot of the pen colour.
        const QList<QLabel *> labels = shown.bar->findChildren<QLabel *>();
        // The preview is recognised by its fixed size of 30 × 30, so another label of that size,
        // or a resized preview, would break this search.
        const auto preview = std::find_if(labels.begin(), labels.end(),
                                          [](QLabel *l) { return l->size() == QSize(30, 30); });
        QVERIFY(preview != labels.end());
        const QImage dot = (*preview)->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(dot.pixelColor(15, 15), QColor(200, 30, 40));
        // The pixel near the corner lies about 20 px from the centre, outside a circle of radius
        // 15, so it is transparent only if a round dot was drawn and not a filled square.
        QCOMPARE(dot.pixelColor(1, 1).alpha(), 0);
    }

    void captionsOffMakeTheBarLowerAndKeepItsGap()
    {
        ShownBar shown = shownBar(QSize(1300, 640));
        QVERIFY(shown.bar);
        CreateToolBar *bar = shown.bar;
        const int viewportHeight = shown.canvas->viewport()->height();
        // The corner radius is half the height, 58 / 2 = 29 with captions and 50 / 2 = 25 without,
        // which keeps the ends of the bar fully round.
        QCOMPARE(bar->height(), 58);
        QCOMPARE(bar->cornerRadius(), 29);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the edge
        // itself. The gap of 16 px has to survive the height change, so the bar's top moves down
        // by 8 px when the captions go.
        QCOMPARE(bar->geometry().bottom() + 1, viewportHeight - 16);
        const int left = bar->x();
        bar->setLabelsVisible(false);
        QCOMPARE(bar->height(), 50);
        QCOMPARE(bar->cornerRadius(), 25);
        QCOMPARE(bar->geometry().bottom() + 1, viewportHeight - 16);
        QCOMPARE(bar->x(), left);
        QCOMPARE(visibleCaptions(bar), QStringList());
        bar->setLabelsVisible(true);
        QCOMPARE(bar->height(), 58);
        QCOMPARE(visibleCaptions(bar), (QStringList{"TOOL", "COLOR", "WIDTH", "STYLE", "CAP"}));
    }

    // The board's own bar follows the "ui/toolLabels" setting from the start, and the
    // canvas's switch (the preference's live setter) turns its captions off and on.
    void theBoardsBarFollowsTheToolLabelsSwitch()
    {
        // Written before the canvas is constructed, because the bar has to come up without
        // captions and not lose them later. The canvas is built here and not by shownBar(), since
        // the bar under test is the one it makes for itself in create mode.
        QSettings().setValue(QStringLiteral("ui/toolLabels"), false);
        ImageCanvas canvas;
        canvas.resize(1300, 640);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.toggleCreateMode();
        CreateToolBar *bar = canvas.createToolBar;
        QVERIFY(bar && bar->isVisible());
        QVERIFY(!bar->labelsVisible());
        QCOMPARE(bar->height(), 50);
        QCOMPARE(visibleCaptions(bar), QStringList());
        QCOMPARE(bar->geometry().bottom() + 1, canvas.viewport()->height() - 16);

        // The live switch has to resize and place the bar again as well as show the captions, so
        // that the gap to the viewport's edge stays at 16 px.
        canvas.setToolLabelsVisible(true);
        QCOMPARE(bar->height(), 58);
        QVERIFY(!visibleCaptions(bar).isEmpty());
        QCOMPARE(bar->geometry().bottom() + 1, canvas.viewport()->height() - 16);
        canvas.setToolLabelsVisible(false);
        QCOMPARE(bar->height(), 50);
        QCOMPARE(visibleCaptions(bar), QStringList());
    }

    void theLeftEdgeHoldsAcrossTools()
    {
        ShownBar shown = shownBar(QSize(1300, 640));
        QVERIFY(shown.bar);
        CreateToolBar *bar = shown.bar;
        const int viewportWidth = shown.canvas->viewport()->width();
        const int left = bar->x();
        // The bar is centred by its remembered layout width, not by its current width, which is
        // why x can stay put when the options change. The two halves are rounded separately, as
        // the bar does: a viewport of 1300 and a width of 601 give 650 - 300 = 350, where halving
        // the difference would give 349.
        QCOMPARE(left, viewportWidth / 2 - bar->rememberedLayoutWidth() / 2);
        QSet<int> widths;
        // Starts and ends with Select, so the position is also checked on the way back to the
        // first layout and not only while moving through the tools.
        for (const QString &tool : {kSelect, kRectangle, kEllipse, kArrow, kDraw, kSelect}) {
            click(control(bar, tool));
            QCOMPARE(bar->x(), left);
            QVERIFY(bar->width() <= bar->rememberedLayoutWidth());
            widths.insert(bar->width());
        }
        // The options really change the bar's width, and the select layout is the widest.
        QVERIFY(widths.size() > 1);
        click(control(bar, kSelect));
        QCOMPARE(bar->width(), bar->rememberedLayoutWidth());
    }

    // The viewport is smaller than the bar in both directions. The usual 16 px gap would put the
    // top at 40 - 16 - 58 = -34, and centring would give a negative x too; both have to be held at
    // 0.
    void aNarrowViewportKeepsTheBarInside()
    {
        ShownBar shown = shownBar(QSize(300, 40));
        QVERIFY(shown.bar);
        QCOMPARE(shown.bar->pos(), QPoint(0, 0));
    }

    // ---- the capsule bar itself ----

    void captionsSitUnderTheirVisibleWidgets()
    {
        QWidget host;
        host.resize(600, 200);
        host.show();
        // The bar works without a canvas, so it gets null for one and a plain widget as parent. It
        // is declared after the host and so destroyed first, which removes it from the host's
        // children before the host deletes those that remain.
        CapsuleBar bar(nullptr, &host);
        auto *a = CapsuleBar::makeToolButton(&bar, QIcon(), false);
        auto *b = CapsuleBar::makeToolButton(&bar, QIcon(), false);
        auto *c = CapsuleBar::makeToolButton(&bar, QIcon(), false);
        for (QWidget *w : {a, b, c})
            bar.layout()->addWidget(w);
        bar.addGroup({a, b}, QStringLiteral("Pair"));
        bar.addGroup({c}, QStringLiteral("A caption far wider than its single button"));
        bar.adjustSize();
        bar.show();
        // Captions are placed from the geometry of the group's widgets, so the layout must have
        // run through adjustSize() and show() before this call.
        bar.placeCaptions();
        QLabel *pair = bar.groupCaption(0);
        QCOMPARE(pair->text(), QStringLiteral("PAIR"));
        QVERIFY(pair->isVisible());
        QCOMPARE(pair->y(), 8 + 33);
        // Compares the caption's centre with the middle of the span from the left of a to the
        // right of b. Both sides are halved once more to absorb rounding: for a span from 8 to 70
        // the middle is 39, and a caption centred on 38 or 39 gives 19 as well.
        QCOMPARE(pair->geometry().center().x() / 2, (a->x() + b->x() + b->width()) / 4);
        QLabel *wide = bar.groupCaption(1);
        // Wider than the group: centred on it, but kept inside the bar.
        if (wide->width() <= bar.width()) {
            QVERIFY(wide->x() >= 0);
            QVERIFY(wide->x() + wide->width() <= bar.width());
        }
        // With its only button hidden the second group has nothing to label, so its caption goes
        // too, while the first group's caption stays. The explicit call applies the change at
        // once.
        c->hide();
        bar.placeCaptions();
        QVERIFY(!wide->isVisible());
        QVERIFY(pair->isVisible());
    }

    void aDividerIsDrawnOnlyBetweenVisibleWidgets()
    {
        QWidget host;
        host.resize(600, 200);
        host.show();
        CapsuleBar bar(nullptr, &host);
        auto *a = CapsuleBar::makeToolButton(&bar, QIcon(), false);
        auto *spacer = new QWidget(&bar);
        // The spacer opens a gap between the buttons, wide enough for the divider's column and the
        // column 4 px beside it to show the bar's own background and no button.
        spacer->setFixedSize(20, 1);
        auto *b = CapsuleBar::makeToolButton(&bar, QIcon(), false);
        for (QWidget *w : {static_cast<QWidget *>(a), spacer, static_cast<QWidget *>(b)})
            bar.layout()->addWidget(w);
        bar.addDivider(a, b);
        bar.adjustSize();
        bar.show();
        // The middle of the gap between the right edge of a and the left edge of b. It is computed
        // once, while both are visible, so the check after hiding b looks at the same column.
        const int x = (b->x() + a->x() + a->width()) / 2;
        // Every call paints the bar anew through grab(), so it shows the visibility of the widgets
        // at that moment without waiting for a repaint.
        const auto lineAt = [&bar](int column) {
            const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            return image.pixelColor(column, 8 + 15);
        };
        const QColor withLine = lineAt(x);
        const QColor beside = lineAt(x + 4);
        QVERIFY2(withLine.lightness() > beside.lightness(), "the divider is lighter than the capsule");
        b->hide();
        // With b hidden the divider has a visible widget on one side only, so its column must have
        // the colour of the plain capsule.
        QCOMPARE(lineAt(x), beside);
    }
};

// The test class with Q_OBJECT is defined in this source file and not in a header, so the moc
// output has to be included after it, or its meta-object code would be missing at link time.
CORVANA_TEST_MAIN(TestCreateToolBar)
#include "tst_createtoolbar.moc"
