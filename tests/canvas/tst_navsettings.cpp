/*
 * Checks how navigation settings map a mouse button and modifier keys to zooming or panning, and
 * how a drag turns them into steps. The first tests build a NavSettings from a preset number, or
 * read one back from QSettings, and compare its fields. The later ones hand such settings to a
 * NavGesture and call press, move and release on it directly with plain points, so no window or
 * real mouse is involved. Each move is measured from the pointer position before it, so the order
 * of the calls decides the results.
 */
#include "TestMain.h"

#include "canvas/NavGesture.h"
#include "canvas/NavSettings.h"

#include <QSettings>

namespace {

// Plain ints, so that the flags fit the int columns of the data tables and the fields of
// NavBinding without casts.
constexpr int L = Qt::LeftButton;
constexpr int R = Qt::RightButton;
constexpr int M = Qt::MiddleButton;
constexpr int Alt = Qt::AltModifier;
constexpr int Ctrl = Qt::ControlModifier;
constexpr int Keypad = Qt::KeypadModifier;

} // namespace

class TestNavSettings : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row, so values stored by one
    // cannot become defaults for the next.
    void init() { QSettings().clear(); }

    void presetRows_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("zoomButton");
        QTest::addColumn<int>("zoomMods");
        QTest::addColumn<int>("panButton");
        QTest::addColumn<int>("panMods");
        QTest::addColumn<bool>("zbrush");
        QTest::addColumn<bool>("vertical");
        //                               preset zoom           pan         zbrush vertical
        QTest::newRow("maya") << 0 << R << Alt << M << Alt << false << false;
        QTest::newRow("blender") << 1 << M << Ctrl << M << 0 << false << true;
        // Zoom and pan share one binding here, so only the zbrush flag tells them apart: the drag
        // pans first and zooms once Alt is let go.
        QTest::newRow("zbrush") << 2 << L << Alt << L << Alt << true << false;
        QTest::newRow("custom") << 3 << R << Alt << M << Alt << false << false;
        // Both bindings use the left button and Alt; Ctrl alone separates zoom from pan, which
        // works only if modifiers are compared exactly.
        QTest::newRow("blender pen") << 4 << L << (Ctrl | Alt) << L << Alt << false << true;
        // A number with no preset of its own gets the same bindings as preset 0 but is not
        // rewritten to 0.
        QTest::newRow("unknown keeps its number") << 9 << R << Alt << M << Alt << false << false;
    }
    void presetRows()
    {
        QFETCH(int, preset);
        QFETCH(int, zoomButton);
        QFETCH(int, zoomMods);
        QFETCH(int, panButton);
        QFETCH(int, panMods);
        QFETCH(bool, zbrush);
        QFETCH(bool, vertical);
        const NavSettings s = NavSettings::forPreset(preset);
        QCOMPARE(s.preset, preset);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(s.zoom, (NavBinding{zoomButton, zoomMods}));
        QCOMPARE(s.pan, (NavBinding{panButton, panMods}));
        QCOMPARE(s.zbrushRelease, zbrush);
        QCOMPARE(s.zoomVertical, vertical);
        QVERIFY(!s.zoomInverted);
    }

    void loadTakesDefaultsFromThePreset()
    {
        QSettings settings;
        // Only the preset number and the inversion are stored, so the bindings and the vertical
        // flag must come from preset 1, while the stored inversion overrides the preset's false.
        settings.setValue("input/preset", 1);
        settings.setValue("input/zoomInverted", true);
        const NavSettings s = NavSettings::load(settings);
        QCOMPARE(s.preset, 1);
        QCOMPARE(s.zoom, (NavBinding{M, Ctrl}));
        QCOMPARE(s.pan, (NavBinding{M, 0}));
        QVERIFY(s.zoomVertical);
        QVERIFY(s.zoomInverted);
        QVERIFY(!s.zbrushRelease);
    }

    void saveThenLoadRoundTrips()
    {
        NavSettings s = NavSettings::forPreset(NavCustom);
        // Each value set here differs from what the custom preset starts with, so a field that was
        // not saved would come back as the default and fail.
        s.zoom = {L, Ctrl | Alt};
        s.pan = {R, 0};
        s.zbrushRelease = true;
        s.zoomInverted = true;
        {
            QSettings settings;
            s.save(settings);
        }
        QSettings settings;
        const NavSettings back = NavSettings::load(settings);
        QCOMPARE(back.preset, int(NavCustom));
        QCOMPARE(back.zoom, s.zoom);
        QCOMPARE(back.pan, s.pan);
        QVERIFY(back.zbrushRelease);
        QVERIFY(back.zoomInverted);
        QVERIFY(!back.zoomVertical);
    }

    void keypadBitIsIgnored()
    {
        const NavSettings maya = NavSettings::forPreset(NavMaya);
        QVERIFY(maya.matches(R, Alt | Keypad));
        QVERIFY(maya.matches(M, Alt | Keypad));
        // An extra Ctrl must spoil the match; of the modifiers tried here, only the keypad bit is
        // dropped.
        QVERIFY(!maya.matches(R, Alt | Ctrl));
        QVERIFY(!maya.matches(L, Alt));

        NavGesture g;
        g.settings = maya;
        QVERIFY(g.press(R, Alt | Keypad, QPoint(10, 10)));
        QCOMPARE(g.state, int(NavGesture::Zoom));
    }

    // One press with its binding, then a move of (+30, -30) pixels with the same keys
    // held: which drag runs and which way it zooms.
    void presetsDrive_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("mods");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("factor");
        // 150 pixels double the zoom, so 30 pixels give 2^0.2, about 1.149. The move goes 30 right
        // and 30 up, so horizontal and vertical zooming expect the same factor.
        const double in = std::pow(2.0, 30.0 / 150.0);
        //                                     preset button mods         kind           factor
        QTest::newRow("maya zoom right") << 0 << R << Alt << int(NavStep::Zoom) << in;
        QTest::newRow("maya pan") << 0 << M << Alt << int(NavStep::Pan) << 1.0;
        QTest::newRow("maya plain right") << 0 << R << 0 << int(NavStep::Nothing) << 1.0;
        QTest::newRow("blender zoom up") << 1 << M << Ctrl << int(NavStep::Zoom) << in;
        QTest::newRow("blender pan") << 1 << M << 0 << int(NavStep::Pan) << 1.0;
        QTest::newRow("zbrush pans first") << 2 << L << Alt << int(NavStep::Pan) << 1.0;
        QTest::newRow("custom zoom") << 3 << R << Alt << int(NavStep::Zoom) << in;
        QTest::newRow("blender pen zoom up") << 4 << L << (Ctrl | Alt) << int(NavStep::Zoom) << in;
        QTest::newRow("blender pen pan") << 4 << L << Alt << int(NavStep::Pan) << 1.0;
    }
    void presetsDrive()
    {
        QFETCH(int, preset);
        QFETCH(int, button);
        QFETCH(int, mods);
        QFETCH(int, kind);
        QFETCH(double, factor);
        NavGesture g;
        g.settings = NavSettings::forPreset(preset);
        const bool started = g.press(button, mods, QPoint(100, 100));
        QCOMPARE(started, kind != NavStep::Nothing);
        // Also called after a refused press, where the step must be Nothing with a neutral factor
        // of 1.
        const NavStep step = g.move(QPoint(130, 70), mods);
        QCOMPARE(step.kind, kind);
        QVERIFY(qFuzzyCompare(step.factor, factor));
        if (kind == NavStep::Pan)
            QCOMPARE(step.delta, QPoint(30, -30));
        // The anchor stays at the press point, not at the pointer's new place.
        if (kind == NavStep::Zoom)
            QCOMPARE(step.anchor, QPoint(100, 100));
    }

    void zoomStepsCompoundAndInvert()
    {
        NavGesture g;
        g.settings = NavSettings::forPreset(NavMaya);
        QVERIFY(g.press(R, Alt, QPoint(0, 0)));
        QVERIFY(qFuzzyCompare(g.move(QPoint(75, 0), Alt).factor * g.move(QPoint(150, 0), Alt).factor, 2.0));
        QVERIFY(qFuzzyCompare(g.move(QPoint(0, 0), Alt).factor, 0.5));

        // Changed in mid-drag: the next move already uses it, so 150 pixels to the right now halve
        // the zoom.
        g.settings.zoomInverted = true;
        QVERIFY(qFuzzyCompare(g.move(QPoint(150, 0), Alt).factor, 0.5));
    }

    void zbrushReleaseTurnsThePanIntoAZoom()
    {
        NavGesture g;
        g.settings = NavSettings::forPreset(NavZBrush);
        QVERIFY(g.press(L, Alt, QPoint(10, 10)));
        QCOMPARE(g.state, int(NavGesture::Pan));
        QVERIFY(g.releasePending);
        QCOMPARE(g.move(QPoint(20, 10), Alt).delta, QPoint(10, 0));

        // Alt let go at (40, 10): zoom from here, about this point.
        const NavStep turn = g.move(QPoint(40, 10), 0);
        QCOMPARE(turn.kind, int(NavStep::Zoom));
        // The move that notices the missing Alt only switches over: its 20 pixels from (20, 10)
        // neither pan nor zoom, and the anchor is set where the pointer is now.
        QCOMPARE(turn.factor, 1.0);
        QCOMPARE(turn.anchor, QPoint(40, 10));
        // 190 - 40 = 150 pixels from the turning point, hence a factor of 2 about the unchanged
        // anchor.
        const NavStep zoom = g.move(QPoint(190, 10), 0);
        QVERIFY(qFuzzyCompare(zoom.factor, 2.0));
        QCOMPARE(zoom.anchor, QPoint(40, 10));

        // Letting go of a button that did not start the drag must leave it running.
        QVERIFY(!g.release(Qt::RightButton));
        QVERIFY(g.release(L));
        QCOMPARE(g.state, int(NavGesture::Idle));
        QVERIFY(!g.releasePending);
        QCOMPARE(g.move(QPoint(0, 0), 0).kind, int(NavStep::Nothing));
    }

    void zbrushZoomBindingAloneWaitsForTheRelease()
    {
        NavGesture g;
        g.settings = NavSettings::forPreset(NavMaya);
        // With zoom and pan on different buttons, the zoom binding has no pan to begin with, so
        // the press waits and moves do nothing until Alt is released.
        g.settings.zbrushRelease = true;
        QVERIFY(g.press(R, Alt, QPoint(5, 5)));
        QCOMPARE(g.state, int(NavGesture::AwaitRelease));
        QCOMPARE(g.move(QPoint(50, 5), Alt).kind, int(NavStep::Waiting));
        QCOMPARE(g.move(QPoint(60, 5), 0).kind, int(NavStep::Zoom));
        QCOMPARE(g.state, int(NavGesture::Zoom));
    }
};

CORVANA_TEST_MAIN(TestNavSettings)
#include "tst_navsettings.moc"
