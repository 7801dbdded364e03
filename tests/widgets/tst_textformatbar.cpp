// The text format bar on its own, driven by real clicks: the style toggles report their
// new state and the canvas's state checks them silently; the alignment buttons; the
// bar's height per shown row; where it stands above a scene rectangle; its hover tips;
// and its two colour popovers (preview, commit, cancel, Escape, the document palette,
// the text edit held open while a popover is up).

#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "widgets/ColorPickerParts.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/DocumentPalette.h"
#include "widgets/TextFormatBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

namespace {

// The bar's button whose hover tip is `tip`.
QToolButton *button(TextFormatBar *bar, const QString &tip)
{
    for (QToolButton *b : bar->findChildren<QToolButton *>())
        if (b->property("tipText").toString() == tip)
            return b;
    return nullptr;
}

// The colour in the middle of a button's 18 x 18 icon.
QColor iconCentre(QToolButton *b)
{
    return b->icon().pixmap(QSize(18, 18)).toImage().pixelColor(9, 9);
}

void typeHex(ColorPickerPopover *popover, const QString &text)
{
    auto *hex = popover->findChild<QLineEdit *>();
    QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(hex, text);
    QTest::keyClick(hex, Qt::Key_Return);
}

// A press outside the popup, delivered through its window as the window system does.
void clickOutside(ColorPickerPopover *popover)
{
    QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, QPoint(-30, popover->height() + 30));
}

// Every signal of the bar in the order emitted, with its argument.
QStringList *recordSignals(TextFormatBar *bar)
{
    auto *log = new QStringList;
    QObject::connect(bar, &QObject::destroyed, [log] { delete log; });
    const auto flag = [log](const char *name) {
        return [log, name](bool on) { *log << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(on ? 1 : 0); };
    };
    const auto colour = [log](const char *name) {
        return [log, name](const QColor &c) { *log << QStringLiteral("%1 %2").arg(QLatin1String(name), c.name()); };
    };
    const auto plain = [log](const char *name) { return [log, name] { *log << QLatin1String(name); }; };
    QObject::connect(bar, &TextFormatBar::boldToggled, flag("bold"));
    QObject::connect(bar, &TextFormatBar::italicToggled, flag("italic"));
    QObject::connect(bar, &TextFormatBar::underlineToggled, flag("underline"));
    QObject::connect(bar, &TextFormatBar::strikethroughToggled, flag("strike"));
    QObject::connect(bar, &TextFormatBar::colorPreviewed, colour("colorPreviewed"));
    QObject::connect(bar, &TextFormatBar::colorSelected, colour("colorSelected"));
    QObject::connect(bar, &TextFormatBar::colorPickCancelled, plain("colorPickCancelled"));
    QObject::connect(bar, &TextFormatBar::bgColorPreviewed, colour("bgColorPreviewed"));
    QObject::connect(bar, &TextFormatBar::bgColorSelected, colour("bgColorSelected"));
    QObject::connect(bar, &TextFormatBar::bgColorPickCancelled, plain("bgColorPickCancelled"));
    QObject::connect(bar, &TextFormatBar::normalClicked, plain("normal"));
    QObject::connect(bar, &TextFormatBar::alignmentChanged,
                     [log](const QString &a) { *log << QStringLiteral("alignment ") + a; });
    return log;
}

} // namespace

class TestTextFormatBar : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    TextFormatBar *bar = nullptr; // a bar of our own on the canvas's viewport
    QStringList *log = nullptr;

private slots:
    void init()
    {
        QSettings().clear();
        clearDocumentPalette();
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(900, 600);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        bar = new TextFormatBar(canvas.get(), canvas->viewport());
        log = recordSignals(bar);
        bar->show();
    }
    void cleanup()
    {
        canvas.reset();
        bar = nullptr;
    }

    void createdHiddenWithTheStyleRowOnly()
    {
        TextFormatBar fresh(canvas.get(), canvas->viewport());
        QVERIFY(fresh.isHidden());
        QCOMPARE(fresh.height(), 50);
        QVERIFY(button(&fresh, QStringLiteral("Align left"))->isHidden() == false); // its row is hidden, not it
        QVERIFY(!button(&fresh, QStringLiteral("Align left"))->isVisibleTo(&fresh));
        QVERIFY(button(&fresh, QStringLiteral("Bold"))->isVisibleTo(&fresh));
        QCOMPARE(fresh.textColor(), QColor(255, 255, 255));
        QCOMPARE(fresh.backgroundColor(), QColor(10, 10, 10));
    }

    // A click reports the button's new checked state; setFormatState checks silently.
    void styleTogglesReportTheirNewState_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("name");
        QTest::newRow("bold") << "Bold" << "bold";
        QTest::newRow("italic") << "Italic" << "italic";
        QTest::newRow("underline") << "Underline" << "underline";
        QTest::newRow("strikethrough") << "Strikethrough" << "strike";
    }
    void styleTogglesReportTheirNewState()
    {
        QFETCH(QString, tip);
        QFETCH(QString, name);
        QToolButton *b = button(bar, tip);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(*log, (QStringList{name + QStringLiteral(" 1"), name + QStringLiteral(" 0")}));

        log->clear();
        const bool all = true;
        bar->setFormatState(all, all, all, all, QColor(200, 30, 40), QColor(20, 90, 30, 128));
        QVERIFY(b->isChecked());
        QVERIFY(log->isEmpty());
        // The swatches show the colours given.
        QCOMPARE(iconCentre(button(bar, QStringLiteral("Text color"))), QColor(200, 30, 40));
        QCOMPARE(bar->backgroundColor(), QColor(20, 90, 30, 128));
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(*log, QStringList{name + QStringLiteral(" 0")});
    }

    void clearFormattingIsReportedAsNormal()
    {
        QToolButton *b = button(bar, QStringLiteral("Clear formatting"));
        QVERIFY(b);
        QVERIFY(!b->isCheckable());
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(*log, QStringList{QStringLiteral("normal")});
    }

    // Only the two colour buttons can take the keyboard focus.
    void onlyTheColourButtonsTakeFocus()
    {
        for (QToolButton *b : bar->findChildren<QToolButton *>()) {
            const QString tip = b->property("tipText").toString();
            const bool colour = tip == QLatin1String("Text color") || tip == QLatin1String("Background color (this item)");
            QCOMPARE(b->focusPolicy() != Qt::NoFocus, colour);
        }
    }

    // The alignment row: exactly the named button is checked; showing it emits nothing,
    // a click reports the choice.
    void alignmentRowChecksTheNamedButton_data()
    {
        QTest::addColumn<QString>("alignment");
        QTest::addColumn<QString>("checked"); // letters of the checked buttons: l, c, r
        QTest::newRow("left") << "left" << "l";
        QTest::newRow("center") << "center" << "c";
        QTest::newRow("right") << "right" << "r";
        QTest::newRow("justify checks none") << "justify" << "";
        QTest::newRow("case matters") << "Right" << "";
    }
    void alignmentRowChecksTheNamedButton()
    {
        QFETCH(QString, alignment);
        QFETCH(QString, checked);
        bar->setAlignmentRowVisible(true, alignment);
        QString shown;
        if (button(bar, QStringLiteral("Align left"))->isChecked())
            shown += QLatin1Char('l');
        if (button(bar, QStringLiteral("Align center"))->isChecked())
            shown += QLatin1Char('c');
        if (button(bar, QStringLiteral("Align right"))->isChecked())
            shown += QLatin1Char('r');
        QCOMPARE(shown, checked);
        QVERIFY(log->isEmpty());
    }

    void alignmentClickSelectsOnlyThatButton()
    {
        bar->setAlignmentRowVisible(true, QStringLiteral("center"));
        QToolButton *right = button(bar, QStringLiteral("Align right"));
        QVERIFY(right->isVisible());
        QTest::mouseClick(right, Qt::LeftButton);
        QCOMPARE(*log, QStringList{QStringLiteral("alignment right")});
        QVERIFY(right->isChecked());
        QVERIFY(!button(bar, QStringLiteral("Align center"))->isChecked());
        QVERIFY(!button(bar, QStringLiteral("Align left"))->isChecked());
        // A click on the checked one keeps it checked and reports it again.
        QTest::mouseClick(right, Qt::LeftButton);
        QVERIFY(right->isChecked());
        QCOMPARE(log->size(), 2);
    }

    // 50 px per shown row, whether the bar is on screen or not.
    void heightFollowsTheShownRows_data()
    {
        QTest::addColumn<bool>("barShown");
        QTest::newRow("bar shown") << true;
        QTest::newRow("bar hidden") << false;
    }
    void heightFollowsTheShownRows()
    {
        QFETCH(bool, barShown);
        bar->setVisible(barShown);
        QCOMPARE(bar->height(), 50);
        bar->setAlignmentRowVisible(true, QStringLiteral("left"));
        QCOMPARE(bar->height(), 100);
        bar->setAlignmentRowVisible(false, QStringLiteral("left"));
        QCOMPARE(bar->height(), 50);
        bar->setAlignmentRowVisible(true, QStringLiteral("right"));
        QCOMPARE(bar->height(), 100);
    }

    // The rounded translucent background fills the bar at each of its heights, its
    // corners left clear.
    void backgroundFollowsTheHeight()
    {
        const auto rendered = [this] {
            QImage image(bar->size(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        const auto isBackground = [](const QColor &c) {
            return std::abs(c.red() - 42) <= 1 && std::abs(c.green() - 42) <= 1 && std::abs(c.blue() - 42) <= 1
                && std::abs(c.alpha() - 230) <= 1;
        };
        for (const bool alignment : {false, true, false}) {
            bar->setAlignmentRowVisible(alignment, QStringLiteral("left"));
            const QImage image = rendered();
            const int h = image.height();
            QCOMPARE(h, alignment ? 100 : 50);
            QVERIFY2(isBackground(image.pixelColor(3, h / 2)), qPrintable(image.pixelColor(3, h / 2).name(QColor::HexArgb)));
            QVERIFY(isBackground(image.pixelColor(image.width() - 4, h / 2)));
            QVERIFY(isBackground(image.pixelColor(25, h - 2)));
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
            QCOMPARE(image.pixelColor(0, h - 1).alpha(), 0);
            QCOMPARE(image.pixelColor(image.width() - 1, h - 1).alpha(), 0);
        }
    }

    // Centred over the rectangle's top, its bottom 8 px above it; kept inside the
    // viewport at the left, right and top, not at the bottom.
    void standsAboveTheRectangle_data()
    {
        QTest::addColumn<QPoint>("topCentre"); // viewport pixels
        QTest::addColumn<bool>("alignmentRow");
        QTest::addColumn<QString>("where");
        QTest::newRow("middle") << QPoint(450, 300) << false << "above";
        QTest::newRow("middle, two rows") << QPoint(450, 300) << true << "above";
        QTest::newRow("near the top") << QPoint(450, 40) << false << "top";
        QTest::newRow("near the top, two rows") << QPoint(450, 90) << true << "top";
        QTest::newRow("at the right edge") << QPoint(890, 300) << false << "right";
        QTest::newRow("at the left edge") << QPoint(10, 300) << false << "left";
        QTest::newRow("below the bottom") << QPoint(450, 800) << false << "above";
    }
    void standsAboveTheRectangle()
    {
        QFETCH(QPoint, topCentre);
        QFETCH(bool, alignmentRow);
        QFETCH(QString, where);
        bar->setAlignmentRowVisible(alignmentRow, QStringLiteral("center"));
        const QPointF sceneTop = canvas->mapToScene(topCentre);
        bar->reposition(QRectF(sceneTop.x() - 40, sceneTop.y(), 80, 30));
        const QRect g = bar->geometry();
        const int viewportWidth = canvas->viewport()->width();
        QVERIFY(g.width() > 200);
        QCOMPARE(g.height(), alignmentRow ? 100 : 50);
        if (where == QLatin1String("above")) {
            QVERIFY(qAbs(g.center().x() + 0.5 - topCentre.x()) <= 1);
            QCOMPARE(g.bottom() + 1 + 8, topCentre.y());
        } else if (where == QLatin1String("top")) {
            QCOMPARE(g.top(), 0);
        } else if (where == QLatin1String("right")) {
            QCOMPARE(g.right() + 1, viewportWidth);
        } else {
            QCOMPARE(g.left(), 0);
        }
    }

    // The tip shows once the pointer has rested on a button, above its centre; a press
    // or leaving hides it at once.
    void hoverTipShowsAboveTheButton_data()
    {
        QTest::addColumn<QEvent::Type>("ending");
        QTest::newRow("press") << QEvent::MouseButtonPress;
        QTest::newRow("leave") << QEvent::Leave;
        QTest::newRow("bar hidden") << QEvent::Hide;
    }
    void hoverTipShowsAboveTheButton()
    {
        QFETCH(QEvent::Type, ending);
        bar->move(300, 300);
        QToolButton *b = button(bar, QStringLiteral("Underline"));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(b, &enter);
        QLabel *tip = bar->tipLabel();
        QVERIFY(!tip->isVisible());
        QTRY_VERIFY(tip->isVisible());
        QCOMPARE(tip->text(), QStringLiteral("Underline"));
        const QRect buttonGlobal(b->mapToGlobal(QPoint(0, 0)), b->size());
        const QRect tipGlobal = tip->frameGeometry();
        QCOMPARE(tipGlobal.bottom() + 1 + 6, buttonGlobal.top());
        QVERIFY(qAbs((tipGlobal.left() + tipGlobal.right() + 1) / 2.0 - (buttonGlobal.left() + 15)) <= 1);

        if (ending == QEvent::MouseButtonPress) {
            QTest::mousePress(b, Qt::LeftButton);
            QVERIFY(!tip->isVisible());
            QTest::mouseRelease(b, Qt::LeftButton);
        } else if (ending == QEvent::Leave) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(b, &leave);
            QVERIFY(!tip->isVisible());
        } else {
            bar->hide();
            QVERIFY(!tip->isVisible());
        }
        // Nothing comes back later without a new rest on a button.
        QTest::qWait(600);
        QVERIFY(!tip->isVisible());
    }

    // The text colour popover: opening holds the text edit, each shown colour is
    // previewed, closing with a new colour selects it, and closing resumes the edit.
    void textColourPickSelectsANewColour()
    {
        QToolButton *swatch = button(bar, QStringLiteral("Text color"));
        QTest::mouseClick(swatch, Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->openPopover();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        QVERIFY(canvas->textCommitHold);
        QCOMPARE(popover->parentWidget(), bar);
        // No alpha for text.
        QVERIFY(!popover->findChildren<GradientStrip *>().isEmpty());
        for (GradientStrip *s : popover->findChildren<GradientStrip *>())
            QVERIFY(s->kind != GradientStrip::Alpha || !s->isVisibleTo(popover));
        // A second click while it is open opens nothing more.
        QTest::mouseClick(swatch, Qt::LeftButton);
        QCOMPARE(bar->findChildren<ColorPickerPopover *>().size(), 1);

        typeHex(popover, QStringLiteral("1E90C8"));
        QCOMPARE(*log, QStringList{QStringLiteral("colorPreviewed #1e90c8")});
        QCOMPARE(iconCentre(swatch), QColor(0x1e, 0x90, 0xc8));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(*log, (QStringList{QStringLiteral("colorPreviewed #1e90c8"), QStringLiteral("colorSelected #1e90c8")}));
        QCOMPARE(bar->textColor(), QColor(0x1e, 0x90, 0xc8));
        QVERIFY(!canvas->textCommitHold);
    }

    // Back at the opening colour when the popover closes: a cancel, not a selection.
    void returningToTheOpeningColourCancels()
    {
        bar->setFormatState(false, false, false, false, QColor(10, 20, 30), QColor(10, 10, 10));
        QTest::mouseClick(button(bar, QStringLiteral("Text color")), Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->openPopover();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        typeHex(popover, QStringLiteral("FF0000"));
        typeHex(popover, QStringLiteral("0A141E"));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(*log, (QStringList{QStringLiteral("colorPreviewed #ff0000"), QStringLiteral("colorPreviewed #0a141e"),
                                    QStringLiteral("colorPickCancelled")}));
        QCOMPARE(bar->textColor(), QColor(10, 20, 30));
    }

    // Escape in the background popover: the opening colour is previewed back, the pick
    // is cancelled and the swatch shows the opening colour.
    void escapeInTheBackgroundPopoverCancels()
    {
        const QColor opening(40, 50, 60, 200);
        bar->setFormatState(false, false, false, false, Qt::white, opening);
        QToolButton *swatch = button(bar, QStringLiteral("Background color (this item)"));
        QTest::mouseClick(swatch, Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->openPopover();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        QVERIFY(canvas->textCommitHold);
        QCOMPARE(popover->currentColor(), opening); // alpha shown for the background
        typeHex(popover, QStringLiteral("C81E1E"));
        QCOMPARE(bar->backgroundColor(), QColor(200, 30, 30, 200));
        QTest::keyClick(popover, Qt::Key_Escape);
        QTRY_VERIFY(!popover);
        QCOMPARE(*log, (QStringList{QStringLiteral("bgColorPreviewed #c81e1e"), QStringLiteral("bgColorPreviewed #28323c"),
                                    QStringLiteral("bgColorPickCancelled")}));
        QCOMPARE(bar->backgroundColor(), opening);
        QVERIFY(!canvas->textCommitHold);
    }

    // A colour added to the document palette marks the board modified, even when the
    // popover is then closed with Escape.
    void paletteEditMarksTheBoardModified_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::newRow("text colour") << "Text color";
        QTest::newRow("background colour") << "Background color (this item)";
    }
    void paletteEditMarksTheBoardModified()
    {
        QFETCH(QString, tip);
        canvas->undoStack->setClean();
        QTest::mouseClick(button(bar, tip), Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->openPopover();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        SwatchSlot *add = nullptr;
        for (SwatchSlot *slot : popover->findChildren<SwatchSlot *>())
            if (slot->state() == SwatchSlot::Add)
                add = slot;
        QVERIFY(add);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(documentPalette().size(), 1);
        QTest::keyClick(popover, Qt::Key_Escape);
        QTRY_VERIFY(!popover);
        QVERIFY(!canvas->undoStack->isClean());
    }
};

CORVANA_TEST_MAIN(TestTextFormatBar)
#include "tst_textformatbar.moc"
