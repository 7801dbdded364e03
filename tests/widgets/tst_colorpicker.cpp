// The colour picker popover driven by real clicks, drags and keys: how it closes (an
// outside click commits, Escape reverts), the square and strips under the pointer, the
// number fields and the mode button, the hex field's accepted and refused input, the
// on/off toggle, the Recent and Document swatch rows with the palette menu, and where
// the popover opens beside its anchor.

#include "TestMain.h"

#include "PointerEvents.h"
#include "widgets/ColorPickerParts.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/DocumentPalette.h"
#include "widgets/DragSpinBox.h"
#include "widgets/RecentColors.h"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include <memory>

using corvana::test::sendMouse;

namespace {

// Colours that survive the trip through HSV exactly.
const QColor kOpening(10, 20, 30);
const QColor kTranslucent(10, 20, 30, 100);

// A shown popover at a shown anchor, with a log of its callbacks and signals in order.
struct Shown {
    std::unique_ptr<QWidget> anchor;
    QPointer<ColorPickerPopover> popover; // deletes itself on close
    QStringList log;
    int commits = 0;
    QColor committedColor;
    bool committedEnabled = false;
};

std::unique_ptr<Shown> openPopover(ColorPickerPopover::Options options, QPoint anchorPos = QPoint(40, 40))
{
    auto shown = std::make_unique<Shown>();
    shown->anchor = std::make_unique<QWidget>();
    shown->anchor->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    shown->anchor->setGeometry(QRect(anchorPos, QSize(30, 30)));
    shown->anchor->show();
    if (!QTest::qWaitForWindowExposed(shown->anchor.get()))
        return nullptr;
    Shown *s = shown.get();
    options.onPreview = [s](const QColor &c) { s->log << QStringLiteral("onPreview ") + c.name(QColor::HexArgb); };
    options.onEnabledPreview = [s](bool on) { s->log << QStringLiteral("onEnabledPreview %1").arg(on); };
    auto *popover = new ColorPickerPopover(options, shown->anchor.get());
    popover->setAttribute(Qt::WA_DeleteOnClose);
    shown->popover = popover;
    QObject::connect(popover, &ColorPickerPopover::colorPreviewed, popover,
                     [s](const QColor &c) { s->log << QStringLiteral("colorPreviewed ") + c.name(QColor::HexArgb); });
    QObject::connect(popover, &ColorPickerPopover::enabledPreviewed, popover,
                     [s](bool on) { s->log << QStringLiteral("enabledPreviewed %1").arg(on); });
    QObject::connect(popover, &ColorPickerPopover::reverted, popover, [s] { s->log << QStringLiteral("reverted"); });
    QObject::connect(popover, &ColorPickerPopover::committed, popover, [s](const QColor &c, bool on) {
        ++s->commits;
        s->committedColor = c;
        s->committedEnabled = on;
    });
    popover->showAt(shown->anchor.get());
    if (!QTest::qWaitForWindowExposed(popover))
        return nullptr;
    return shown;
}

ColorPickerPopover::Options withColour(const QColor &color, bool alpha = true)
{
    ColorPickerPopover::Options options;
    options.initialColor = color;
    options.showAlpha = alpha;
    return options;
}

template <typename T>
T *child(QWidget *popover, int index = 0)
{
    const QList<T *> all = popover->findChildren<T *>();
    return index < all.size() ? all[index] : nullptr;
}

GradientStrip *strip(QWidget *popover, GradientStrip::Kind kind)
{
    for (GradientStrip *s : popover->findChildren<GradientStrip *>())
        if (s->kind == kind)
            return s;
    return nullptr;
}

QPushButton *buttonWithText(QWidget *popover, const QString &text)
{
    for (QPushButton *b : popover->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The number field after the label `label` on field page `page` (0 RGB, 1 HSB).
DragSpinBox *field(QWidget *popover, int page, int index)
{
    auto *pages = child<QStackedWidget>(popover);
    return pages->widget(page)->findChildren<DragSpinBox *>().value(index);
}

QList<SwatchSlot *> slotRow(QWidget *popover, int row)
{
    return popover->findChildren<SwatchSlot *>().mid(row * 8, 8);
}

// A press outside the popup, delivered through its window as the window system does.
void clickOutside(ColorPickerPopover *popover)
{
    QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, QPoint(-30, popover->height() + 30));
}

void typeInto(QWidget *edit, const QString &text)
{
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

void clearSettings()
{
    QSettings().clear();
    clearDocumentPalette();
}

} // namespace

class TestColorPicker : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    // An outside click commits once: the opening colour and state when nothing was
    // edited (no recent colour), the edited colour at the head of the recent colours.
    void outsideClickCommitsOnce_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::newRow("no edits") << false;
        QTest::newRow("after a click on the square") << true;
    }
    void outsideClickCommitsOnce()
    {
        QFETCH(bool, edit);
        ColorPickerPopover::Options options = withColour(kTranslucent);
        options.showEnableToggle = true;
        options.enabled = false;
        auto shown = openPopover(options);
        QVERIFY(shown);
        QColor expected = kTranslucent;
        bool expectedEnabled = false;
        if (edit) {
            // Full saturation and value at the opening hue and alpha.
            QTest::mouseClick(child<SvSquare>(shown->popover), Qt::LeftButton, {}, QPoint(231, 0));
            expected = shown->popover->currentColor();
            QCOMPARE(expected.alpha(), 100);
            QCOMPARE(field(shown->popover, 0, 2)->value(), 255);
            expectedEnabled = true; // an edit switches the colour on
        }
        clickOutside(shown->popover);
        QTRY_VERIFY(!shown->popover);
        QCOMPARE(shown->commits, 1);
        QCOMPARE(shown->committedColor, expected);
        QCOMPARE(shown->committedEnabled, expectedEnabled);
        const QList<QColor> recent = loadRecentColors();
        if (edit) {
            QVERIFY(!recent.isEmpty());
            QCOMPARE(recent.first(), expected);
        } else {
            QVERIFY(recent.isEmpty());
        }
    }

    // Escape gives the opening colour back once, the opening state only when the toggle
    // changed, emits reverted and never commits.
    void escapeRevertsWithoutCommit_data()
    {
        QTest::addColumn<bool>("toggle");
        QTest::newRow("colour edited") << false;
        QTest::newRow("colour edited, then switched off") << true;
    }
    void escapeRevertsWithoutCommit()
    {
        QFETCH(bool, toggle);
        ColorPickerPopover::Options options = withColour(kOpening);
        options.showEnableToggle = true;
        options.enableToggleText = QStringLiteral("No Fill");
        auto shown = openPopover(options);
        QVERIFY(shown);
        QTest::mouseClick(child<SvSquare>(shown->popover), Qt::LeftButton, {}, QPoint(100, 100));
        if (toggle)
            QTest::mouseClick(buttonWithText(shown->popover, QStringLiteral("No Fill")), Qt::LeftButton);
        shown->log.clear();
        QTest::keyClick(shown->popover, Qt::Key_Escape);
        QTRY_VERIFY(!shown->popover);
        QStringList expected{QStringLiteral("onPreview #ff0a141e")};
        if (toggle)
            expected << QStringLiteral("onEnabledPreview 1");
        expected << QStringLiteral("reverted");
        QCOMPARE(shown->log, expected);
        QCOMPARE(shown->commits, 0);
        QVERIFY(loadRecentColors().isEmpty());
    }

    // A press and a drag on the square and the strips set the value at the pointer,
    // clamped past the edges (the square is 232 x 156, the strips 232 wide).
    void pointerPicksAtThePointer_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("dragTo");
        QTest::addColumn<QList<int>>("hsba"); // H, S, B fields and alpha after the drag
        QTest::addColumn<QList<int>>("hsbaAtPress");
        // The opening colour is 10, 20, 30 (H 210, S 67, B 12), alpha 255.
        QTest::newRow("square, a third across and a fifth down")
            << "square" << QPoint(0, 0) << QPoint(77, 31) << QList<int>{210, 33, 80, 255} << QList<int>{210, 0, 100, 255};
        QTest::newRow("square, past the bottom left")
            << "square" << QPoint(231, 0) << QPoint(-50, 300) << QList<int>{210, 0, 0, 255} << QList<int>{210, 100, 100, 255};
        QTest::newRow("square, past the top right")
            << "square" << QPoint(10, 150) << QPoint(400, -40) << QList<int>{210, 100, 100, 255}
            << QList<int>{210, 4, 3, 255};
        QTest::newRow("hue, a third across")
            << "hue" << QPoint(0, 7) << QPoint(77, 7) << QList<int>{120, 67, 12, 255} << QList<int>{0, 67, 12, 255};
        QTest::newRow("hue, past the right end shows 0")
            << "hue" << QPoint(77, 7) << QPoint(500, 30) << QList<int>{0, 67, 12, 255} << QList<int>{120, 67, 12, 255};
        QTest::newRow("hue, past the left end")
            << "hue" << QPoint(77, 7) << QPoint(-60, 7) << QList<int>{0, 67, 12, 255} << QList<int>{120, 67, 12, 255};
        QTest::newRow("alpha, a third across")
            << "alpha" << QPoint(231, 7) << QPoint(77, 7) << QList<int>{210, 67, 12, 85} << QList<int>{210, 67, 12, 255};
        QTest::newRow("alpha, past the left end")
            << "alpha" << QPoint(231, 7) << QPoint(-10, 7) << QList<int>{210, 67, 12, 0} << QList<int>{210, 67, 12, 255};
    }
    void pointerPicksAtThePointer()
    {
        QFETCH(QString, control);
        QFETCH(QPoint, press);
        QFETCH(QPoint, dragTo);
        QFETCH(QList<int>, hsba);
        QFETCH(QList<int>, hsbaAtPress);
        auto shown = openPopover(withColour(kOpening));
        QVERIFY(shown);
        ColorPickerPopover *popover = shown->popover;
        QWidget *target = control == "square" ? static_cast<QWidget *>(child<SvSquare>(popover))
                          : control == "hue"  ? strip(popover, GradientStrip::Hue)
                                              : strip(popover, GradientStrip::Alpha);
        const auto fields = [popover] {
            return QList<int>{field(popover, 1, 0)->value(), field(popover, 1, 1)->value(), field(popover, 1, 2)->value(),
                              popover->currentColor().alpha()};
        };
        sendMouse(target, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(fields(), hsbaAtPress);
        sendMouse(target, QEvent::MouseMove, (press + dragTo) / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(target, QEvent::MouseMove, dragTo, Qt::NoButton, Qt::LeftButton);
        sendMouse(target, QEvent::MouseButtonRelease, dragTo, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(fields(), hsba);
        // A move without the button changes nothing.
        sendMouse(target, QEvent::MouseMove, press, Qt::NoButton, Qt::NoButton);
        QCOMPARE(fields(), hsba);
        // The RGB fields and the hex text follow the colour.
        const QColor c = popover->currentColor();
        QCOMPARE((QList<int>{field(popover, 0, 0)->value(), field(popover, 0, 1)->value(), field(popover, 0, 2)->value()}),
                 (QList<int>{c.red(), c.green(), c.blue()}));
        QCOMPARE(popover->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly)->text().left(7), c.name(QColor::HexRgb).toUpper());
    }

    // The hue strip past its right end is the largest hue: red, with H showing 0.
    void largestHueIsRedAndShowsZero()
    {
        auto shown = openPopover(withColour(QColor(0, 0, 255)));
        QVERIFY(shown);
        GradientStrip *hue = strip(shown->popover, GradientStrip::Hue);
        QTest::mouseClick(hue, Qt::LeftButton, {}, QPoint(231, 7));
        QCOMPARE(field(shown->popover, 1, 0)->value(), 0);
        QCOMPARE(shown->popover->currentColor(), QColor(255, 0, 0));
        QCOMPARE(hue->position, 359.999 / 360);
    }

    // Typing a grey into the RGB fields keeps the hue set before; dragging the saturation
    // up brings it back.
    void greyKeepsTheHue()
    {
        auto shown = openPopover(withColour(QColor(128, 128, 129)));
        QVERIFY(shown);
        ColorPickerPopover *popover = shown->popover;
        QCOMPARE(field(popover, 1, 0)->value(), 240);
        // B: click to type, replace its last digit: 129 becomes 128.
        DragSpinBox *blue = field(popover, 0, 2);
        auto *text = blue->findChild<QLineEdit *>();
        QTest::mouseClick(text, Qt::LeftButton);
        QTest::keyClick(text, Qt::Key_End);
        QTest::keyClick(text, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClicks(text, QStringLiteral("8"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(blue->value(), 128);
        QCOMPARE(popover->currentColor(), QColor(128, 128, 128));
        QCOMPARE(field(popover, 1, 0)->value(), 240);
        QCOMPARE(field(popover, 1, 1)->value(), 0);

        auto *square = child<SvSquare>(popover);
        sendMouse(square, QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton);
        sendMouse(square, QEvent::MouseMove, QPoint(231, 0), Qt::NoButton, Qt::LeftButton);
        sendMouse(square, QEvent::MouseButtonRelease, QPoint(231, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(popover->currentColor(), QColor(0, 0, 255));
    }

    // The mode button swaps the RGB and HSB pages, its text naming the page shown.
    void modeButtonSwapsPages()
    {
        auto shown = openPopover(withColour(kOpening));
        QVERIFY(shown);
        auto *pages = child<QStackedWidget>(shown->popover);
        QPushButton *mode = buttonWithText(shown->popover, QStringLiteral("RGB"));
        QVERIFY(mode);
        QCOMPARE(pages->currentIndex(), 0);
        QTest::mouseClick(mode, Qt::LeftButton);
        QCOMPARE(pages->currentIndex(), 1);
        QCOMPARE(mode->text(), QStringLiteral("HSB"));
        QTest::mouseClick(mode, Qt::LeftButton);
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(mode->text(), QStringLiteral("RGB"));
        QCOMPARE(shown->popover->currentColor(), kOpening);
    }

    // Hex input typed and confirmed with Return; refused input puts the colour's own text back.
    void hexField_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QColor>("opening");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QColor>("committed");
        //                                     input       alpha  opening        expected colour            field text    committed
        QTest::newRow("three digits")       << "abc"       << true  << kOpening     << QColor(170, 187, 204)     << "#AABBCC"    << QColor(170, 187, 204);
        QTest::newRow("trimmed, one #")     << " #1a4 "    << true  << kOpening     << QColor(0x11, 0xaa, 0x44)  << "#11AA44"    << QColor(0x11, 0xaa, 0x44);
        QTest::newRow("eight, alpha last")  << "#80FF0000" << true  << kOpening     << QColor(128, 255, 0, 0)    << "#80FF0000"  << QColor(128, 255, 0, 0);
        QTest::newRow("six keep alpha")     << "123456"    << true  << kTranslucent << QColor(0x12, 0x34, 0x56, 100) << "#12345664" << QColor(0x12, 0x34, 0x56, 100);
        QTest::newRow("eight, no alpha")    << "#80FF0000" << false << kTranslucent << QColor(128, 255, 0)       << "#80FF00"    << QColor(128, 255, 0);
        QTest::newRow("letters")            << "xyz"       << true  << kOpening     << kOpening                  << "#0A141E"    << kOpening;
        QTest::newRow("five digits")        << "12AB5"     << true  << kOpening     << kOpening                  << "#0A141E"    << kOpening;
        QTest::newRow("a sign")             << "+12"       << true  << kOpening     << kOpening                  << "#0A141E"    << kOpening;
        QTest::newRow("a 0x prefix")        << "0x1"       << true  << kOpening     << kOpening                  << "#0A141E"    << kOpening;
        QTest::newRow("0x with six")        << "0x12ab"    << true  << kOpening     << kOpening                  << "#0A141E"    << kOpening;
    }
    void hexField()
    {
        QFETCH(QString, input);
        QFETCH(bool, alpha);
        QFETCH(QColor, opening);
        QFETCH(QColor, expected);
        QFETCH(QString, shown);
        QFETCH(QColor, committed);
        auto popover = openPopover(withColour(opening, alpha));
        QVERIFY(popover);
        auto *hex = popover->popover->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
        typeInto(hex, input);
        QCOMPARE(popover->popover->currentColor(), expected);
        QCOMPARE(hex->text(), shown);
        const bool previewed = expected != (alpha ? opening : QColor(opening.rgb()));
        QCOMPARE(popover->log.size(), previewed ? 2 : 0);
        clickOutside(popover->popover);
        QTRY_VERIFY(!popover->popover);
        QCOMPARE(popover->commits, 1);
        QCOMPARE(popover->committedColor, committed);
    }

    // Any edit while the off toggle is checked unchecks it: the colour is switched on
    // (reported first), then the colour is previewed.
    void editWhileOffSwitchesOn_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("square") << "square";
        QTest::newRow("hex") << "hex";
        QTest::newRow("HSB field") << "field";
        QTest::newRow("recent swatch") << "swatch";
    }
    void editWhileOffSwitchesOn()
    {
        QFETCH(QString, edit);
        pushRecentColor(QColor(200, 0, 0));
        ColorPickerPopover::Options options = withColour(kOpening);
        options.showEnableToggle = true;
        options.enableToggleText = QStringLiteral("No Stroke");
        options.enabled = false;
        auto shown = openPopover(options);
        QVERIFY(shown);
        QPushButton *toggle = buttonWithText(shown->popover, QStringLiteral("No Stroke"));
        QVERIFY(toggle->isChecked());
        QVERIFY(!shown->popover->isColorEnabled());
        if (edit == "square") {
            QTest::mouseClick(child<SvSquare>(shown->popover), Qt::LeftButton, {}, QPoint(231, 0));
        } else if (edit == "hex") {
            typeInto(shown->popover->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly), QStringLiteral("ff0000"));
        } else if (edit == "field") {
            QTest::mouseClick(buttonWithText(shown->popover, QStringLiteral("RGB")), Qt::LeftButton);
            // Scrubbing S 10 px to the left.
            auto *text = field(shown->popover, 1, 1)->findChild<QLineEdit *>();
            const QPoint at = text->rect().center();
            sendMouse(text, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
            sendMouse(text, QEvent::MouseMove, at - QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
            sendMouse(text, QEvent::MouseButtonRelease, at - QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
            QCOMPARE(field(shown->popover, 1, 1)->value(), 62);
        } else {
            QTest::mouseClick(slotRow(shown->popover, 0).first(), Qt::LeftButton);
        }
        QVERIFY(!toggle->isChecked());
        QVERIFY(shown->popover->isColorEnabled());
        const QString colour = shown->popover->currentColor().name(QColor::HexArgb);
        QCOMPARE(shown->log, (QStringList{QStringLiteral("onEnabledPreview 1"), QStringLiteral("enabledPreviewed 1"),
                                          QStringLiteral("onPreview ") + colour,
                                          QStringLiteral("colorPreviewed ") + colour}));
    }

    // The Recent row shows the stored recent colours; empty slots after them.
    void recentRowFromSettings()
    {
        QSettings().setValue(QStringLiteral("recentColors"),
                             QStringList{QStringLiteral("#ff102030"), QStringLiteral("#80ff0000")});
        auto shown = openPopover(withColour(kOpening));
        QVERIFY(shown);
        const QList<SwatchSlot *> recent = slotRow(shown->popover, 0);
        QCOMPARE(recent.size(), 8);
        QCOMPARE(recent[0]->state(), SwatchSlot::Colour);
        QCOMPARE(recent[0]->color(), QColor(0x10, 0x20, 0x30));
        QCOMPARE(recent[0]->toolTip(), QStringLiteral("#102030"));
        QCOMPARE(recent[1]->color(), QColor(255, 0, 0, 128));
        QCOMPARE(recent[1]->toolTip(), QStringLiteral("#80FF0000"));
        for (int i = 2; i < 8; ++i)
            QCOMPARE(recent[i]->state(), SwatchSlot::Empty);
        QCOMPARE(slotRow(shown->popover, 1).size(), 0); // no Document row unless asked for

        // A click takes the colour with its alpha.
        QTest::mouseClick(recent[1], Qt::LeftButton);
        QCOMPARE(shown->popover->currentColor(), QColor(255, 0, 0, 128));
        // An empty slot does nothing.
        shown->log.clear();
        QTest::mouseClick(recent[5], Qt::LeftButton);
        QVERIFY(shown->log.isEmpty());
    }

    // Without alpha a translucent swatch gives an opaque colour, and the commit is opaque.
    void swatchWithoutAlphaIsOpaque()
    {
        pushRecentColor(QColor(255, 0, 0, 128));
        auto shown = openPopover(withColour(kOpening, false));
        QVERIFY(shown);
        QTest::mouseClick(slotRow(shown->popover, 0).first(), Qt::LeftButton);
        clickOutside(shown->popover);
        QTRY_VERIFY(!shown->popover);
        QCOMPARE(shown->committedColor, QColor(255, 0, 0));
    }

    // The Document row: the palette's first 8 colours, then the add slot while there is room.
    void documentRow_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("addSlot"); // -1: none
        QTest::newRow("empty palette") << 0 << 0;
        QTest::newRow("seven colours") << 7 << 7;
        QTest::newRow("eight colours") << 8 << -1;
        QTest::newRow("ten colours") << 10 << -1;
    }
    void documentRow()
    {
        QFETCH(int, count);
        QFETCH(int, addSlot);
        for (int i = 0; i < count; ++i)
            addDocumentColor(QColor(20 * i, 10, 200));
        ColorPickerPopover::Options options = withColour(kOpening);
        options.showDocumentPalette = true;
        auto shown = openPopover(options);
        QVERIFY(shown);
        const QList<SwatchSlot *> row = slotRow(shown->popover, 1);
        QCOMPARE(row.size(), 8);
        for (int i = 0; i < 8; ++i) {
            if (i < count) {
                QCOMPARE(row[i]->state(), SwatchSlot::Colour);
                QCOMPARE(row[i]->color(), QColor(20 * i, 10, 200));
            } else if (i == addSlot) {
                QCOMPARE(row[i]->state(), SwatchSlot::Add);
                QCOMPARE(row[i]->toolTip(), QStringLiteral("Add current colour"));
            } else {
                QCOMPARE(row[i]->state(), SwatchSlot::Empty);
            }
        }
        if (addSlot < 0)
            return;
        // The add slot appends the current colour.
        QSignalSpy edited(shown->popover.data(), &ColorPickerPopover::paletteEdited);
        QTest::mouseClick(row[addSlot], Qt::LeftButton);
        QCOMPARE(edited.count(), 1);
        QCOMPARE(documentPalette().size(), count + 1);
        QCOMPARE(documentPalette().last(), kOpening);
        QCOMPARE(row[addSlot]->state(), SwatchSlot::Colour);
    }

    // "Clear slot" on the third of five colours leaves four, the later ones moved left;
    // a right click on the add slot or an empty slot opens no menu.
    void documentSlotMenu()
    {
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta};
        for (const QColor &c : colours)
            addDocumentColor(c);
        ColorPickerPopover::Options options = withColour(kOpening);
        options.showDocumentPalette = true;
        auto shown = openPopover(options);
        QVERIFY(shown);
        QSignalSpy edited(shown->popover.data(), &ColorPickerPopover::paletteEdited);
        const QList<SwatchSlot *> row = slotRow(shown->popover, 1);

        QStringList menuRows;
        QTimer::singleShot(0, this, [&menuRows] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *a : menu->actions())
                menuRows << a->text();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(1)).center());
        });
        QTest::mouseClick(row[2], Qt::RightButton);
        QCOMPARE(menuRows, (QStringList{QStringLiteral("Replace with current colour"), QStringLiteral("Clear slot")}));
        QCOMPARE(edited.count(), 1);
        QCOMPARE(documentPalette(), (DocumentPalette{Qt::red, Qt::green, Qt::cyan, Qt::magenta}));
        QCOMPARE(row[2]->color(), QColor(Qt::cyan));
        QCOMPARE(row[3]->color(), QColor(Qt::magenta));
        QCOMPARE(row[4]->state(), SwatchSlot::Add);
        QCOMPARE(row[5]->state(), SwatchSlot::Empty);

        // The add slot and an empty slot: no menu (one would block here until closed).
        int menus = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&menus] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                ++menus;
                menu->close();
            }
        });
        closer.start(10);
        QTest::mouseClick(row[4], Qt::RightButton);
        QTest::mouseClick(row[6], Qt::RightButton);
        QTest::qWait(30);
        QCOMPARE(menus, 0);
        QCOMPARE(edited.count(), 1);
        QCOMPARE(documentPalette().size(), 4);
        QVERIFY(shown->popover->isVisible());
    }

    // Placement beside the anchor: 8 px below it; above it near the screen's bottom;
    // moved left onto the screen near the right edge.
    void placementBesideTheAnchor_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("room below") << "below";
        QTest::newRow("near the bottom") << "bottom";
        QTest::newRow("near the right edge") << "right";
    }
    void placementBesideTheAnchor()
    {
        QFETCH(QString, where);
        const QRect r = QGuiApplication::primaryScreen()->availableGeometry();
        QPoint anchorPos = r.topLeft() + QPoint(20, 20);
        if (where == "bottom")
            anchorPos = QPoint(r.left() + 20, r.bottom() - 60);
        else if (where == "right")
            anchorPos = QPoint(r.right() - 40, r.top() + 20);
        auto shown = openPopover(withColour(kOpening), anchorPos);
        QVERIFY(shown);
        const QRect a = shown->anchor->geometry();
        const QRect p = shown->popover->geometry();
        QVERIFY2(p.height() < r.height() / 2 + 200, "the screen is too small for this test");
        if (where == "below") {
            QCOMPARE(p.topLeft(), QPoint(a.left(), a.bottom() + 8));
        } else if (where == "bottom") {
            QCOMPARE(p.top(), a.top() - p.height() - 8);
            QCOMPARE(p.left(), a.left());
        } else {
            QCOMPARE(p.right(), r.right());
            QVERIFY(p.left() < a.left());
            QCOMPARE(p.top(), a.bottom() + 8);
        }
        QVERIFY(r.contains(p));
    }
};

CORVANA_TEST_MAIN(TestColorPicker)
#include "tst_colorpicker.moc"
