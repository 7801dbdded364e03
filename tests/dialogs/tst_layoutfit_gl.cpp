// Every dialog and panel of the program opened over the shown main window, as a user
// meets them at the default font: no label, button, tab, combo box or line edit paints
// text wider than the room it is given (text that runs past its clip, its own rectangle
// or an ancestor's, and text shown elided, count as cut), a window with a title bar is
// wide enough for its title, the preferences' search results start at the top of the
// page, the combo box lists have no light bars, and the floating bars and HUDs over the
// board shown together do not cover one another.
//
// What a widget paints is asked from the widget itself: each one is rendered on its own
// into a paint device that draws nothing and notes every piece of text, with its
// rectangle and the clip it was drawn under.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "ModalDialogs.h"
#include "ShownMainWindow.h"

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/StyleSheets.h"
#include "canvas/BgRemoveTool.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/CropVectorDialog.h"
#include "dialogs/DensePackDialog.h"
#include "dialogs/FileDialogUtil.h"
#include "dialogs/ImagePropertiesDialog.h"
#include "dialogs/PreferencesDialog.h"
#include "dialogs/RoundCornersDialog.h"
#include "dialogs/ShortcutsDialog.h"
#include "items/MovableImageItem.h"
#include "transfer/ImageExport.h"
#include "widgets/InfoHud.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QUndoStack>

#include <climits>
#include <memory>

using namespace corvana::test;

namespace {

// One piece of text a widget painted, in the widget's own pixels.
struct DrawnText
{
    QString text;
    QRectF rect;     // advance width by ascent plus descent, at the baseline
    bool clipped = false;
    QRectF clip;     // the painter's clip when `clipped`
};

// Paints nothing; notes the text drawn and where.
class TextRecordingEngine : public QPaintEngine
{
public:
    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    QList<DrawnText> texts;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawRects(const QRectF *, int) override {}
    void drawRects(const QRect *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}

    void drawTextItem(const QPointF &at, const QTextItem &item) override
    {
        QPainter *p = painter();
        DrawnText drawn;
        drawn.text = item.text();
        const QRectF logical(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        const QTransform toDevice = p ? p->combinedTransform() : QTransform();
        drawn.rect = toDevice.mapRect(logical);
        if (p && p->hasClipping()) {
            drawn.clipped = true;
            drawn.clip = toDevice.mapRect(p->clipBoundingRect());
        }
        texts.append(drawn);
    }
};

// A device of a widget's size and resolution that records what is painted on it.
class TextRecordingDevice : public QPaintDevice
{
public:
    explicit TextRecordingDevice(const QWidget *widget)
        : widget(widget)
    {
    }

    QPaintEngine *paintEngine() const override { return &engine; }
    mutable TextRecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return widget->width();
        case PdmHeight:
            return widget->height();
        case PdmWidthMM:
            return widget->widthMM();
        case PdmHeightMM:
            return widget->heightMM();
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
            return widget->logicalDpiX();
        case PdmDpiY:
            return widget->logicalDpiY();
        case PdmPhysicalDpiX:
            return widget->physicalDpiX();
        case PdmPhysicalDpiY:
            return widget->physicalDpiY();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QWidget *widget;
};

// The text a widget means to show whole (empty: the widget has none of its own).
QString ownText(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        return label->text();
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->isEditable() ? QString() : combo->currentText();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    return QString();
}

QString squeezed(QString text)
{
    text.remove(QLatin1Char('&'));
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

QString describe(const QWidget *widget)
{
    QStringList path;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QString name = w->objectName().isEmpty() ? QString() : QStringLiteral("#") + w->objectName();
        path.prepend(QString::fromLatin1(w->metaObject()->className()) + name);
        if (w->isWindow())
            break;
    }
    return path.join(QStringLiteral(" > "));
}

// Widgets whose text is the user's own content in a list, not a label of the program.
bool insideItemView(const QWidget *widget)
{
    for (const QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<const QAbstractItemView *>(w))
            return true;
    }
    return false;
}

// Room a window manager's title bar takes besides the title: the window icon and the
// minimise, maximise and close buttons with their spacing (openbox's default theme
// takes about 90 px).
constexpr int kWindowTitleButtons = 100;

// The title font of a window manager's default theme: bold sans at 8 points.
QFont windowTitleFont()
{
    QFont font(QStringLiteral("Sans"), 8);
    font.setBold(true);
    return font;
}

// Slack for the rounding of glyph advances and of the rectangles they are measured
// against, in pixels.
constexpr qreal kSlack = 1.0;

// Across only: a line's ascent and descent take more than its glyphs, and styles clip
// the text to rectangles as high as its capitals.
bool within(const QRectF &inner, const QRectF &outer)
{
    return inner.left() >= outer.left() - kSlack && inner.right() <= outer.right() + kSlack;
}

// The file dialogs' file-type box may end a filter too long for it (a list of patterns)
// with an ellipsis: the box's list shows it whole.
bool shortenedFilter(const QWidget *widget, const QString &shown, const QString &meant)
{
    if (widget->objectName() != QLatin1String("fileTypeCombo") || !shown.endsWith(QChar(0x2026)))
        return false;
    const QString kept = shown.chopped(1);
    return !kept.trimmed().isEmpty() && meant.startsWith(kept);
}

// What one widget paints that cannot be read whole: one line per fault.
QStringList cutTextOf(QWidget *widget)
{
    TextRecordingDevice device(widget);
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QList<DrawnText> &texts = device.engine.texts;
    QStringList faults;
    const QString where = describe(widget);
    const QRectF own(QPointF(0, 0), QSizeF(widget->size()));
    QString all;
    for (const DrawnText &drawn : texts) {
        all += drawn.text;
        if (drawn.text.trimmed().isEmpty())
            continue;
        const auto fault = [&](const QString &why, const QRectF &room) {
            faults.append(QStringLiteral("%1: \"%2\" needs %3 px from x %4; %5 %6 px from x %7")
                              .arg(where, drawn.text)
                              .arg(drawn.rect.width(), 0, 'f', 1)
                              .arg(drawn.rect.left(), 0, 'f', 1)
                              .arg(why)
                              .arg(room.width(), 0, 'f', 1)
                              .arg(room.left(), 0, 'f', 1));
        };
        if (drawn.clipped && !within(drawn.rect, drawn.clip)) {
            fault(QStringLiteral("its clip has"), drawn.clip);
            continue;
        }
        if (!within(drawn.rect, own)) {
            fault(QStringLiteral("the widget has"), own);
            continue;
        }
        // The ancestors' rectangles up to the window, or to the viewport of a scroll
        // area, whose content scrolls up and down under it.
        for (QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            const QRectF inAncestor = drawn.rect.translated(widget->mapTo(ancestor, QPoint(0, 0)));
            const QRectF room(QPointF(0, 0), QSizeF(ancestor->size()));
            const bool scrolls = qobject_cast<QAbstractScrollArea *>(ancestor->parentWidget())
                && static_cast<QAbstractScrollArea *>(ancestor->parentWidget())->viewport() == ancestor;
            if (!within(inAncestor, room)) {
                fault(QStringLiteral("its ") + QString::fromLatin1(ancestor->metaObject()->className())
                          + QStringLiteral(" has"),
                      room.translated(-widget->mapTo(ancestor, QPoint(0, 0))));
                break;
            }
            if (scrolls || ancestor->isWindow())
                break;
        }
    }
    // Shown elided, or not at all.
    const QString meant = ownText(widget);
    if (!meant.trimmed().isEmpty() && !squeezed(all).contains(squeezed(meant)) && !shortenedFilter(widget, all, meant))
        faults.append(QStringLiteral("%1: shows \"%2\" for \"%3\"").arg(where, all, meant));
    return faults;
}

// Every visible widget of `window` that paints text, checked; a window with a title bar
// must also be wide enough for its title, as the window manager draws it (a bold title
// between the window icon and three buttons).
QStringList cutTextIn(QWidget *window)
{
    QStringList faults;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisible() || widget->window() != window || widget->width() <= 0 || widget->height() <= 0)
            continue;
        if (insideItemView(widget))
            continue;
        faults += cutTextOf(widget);
    }
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        const int needed = QFontMetrics(windowTitleFont()).horizontalAdvance(window->windowTitle()) + kWindowTitleButtons;
        if (window->width() < needed)
            faults.append(QStringLiteral("%1: title \"%2\" needs %3 px, the window is %4 px wide")
                              .arg(describe(window), window->windowTitle())
                              .arg(needed)
                              .arg(window->width()));
    }
    return faults;
}

#define VERIFY_TEXT_FITS(window)                                                          \
    do {                                                                                 \
        const QStringList faults_ = cutTextIn(window);                                   \
        QVERIFY2(faults_.isEmpty(), qPrintable(faults_.join(QLatin1Char('\n'))));        \
    } while (false)

} // namespace

class TestLayoutFitGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir dir;
    MovableImageItem *image = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The program's own fonts and style sheet, as it starts.
        QVERIFY(Startup::registerEmbeddedFonts() > 0);
        qApp->setStyleSheet(appStyleSheet());
        QVERIFY(openShownMainWindow(window, canvas, view));
        const QString path = dir.filePath(QStringLiteral("a picture with a long file name.png"));
        QVERIFY(solidImage(QSize(160, 120), QColor(40, 120, 200)).save(path, "PNG"));
        image = new MovableImageItem(solidImage(QSize(160, 120), QColor(40, 120, 200)));
        image->sourcePath = path;
        canvas->addItem(image);
        image->setSelected(true);
    }

    void cleanup()
    {
        dropPendingPollers();
        window->activateWindow();
    }

    void cleanupTestCase() { closeShownMainWindow(window); }

    // Each page, then a search: every label fits; the results start at the top.
    void preferences()
    {
        window->showPreferences();
        auto *dialog = window->findChild<PreferencesDialog *>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *bar = dialog->findChild<QWidget *>(QStringLiteral("prefsTabBar"));
        QVERIFY(bar);
        const QList<QPushButton *> tabs = bar->findChildren<QPushButton *>();
        QCOMPARE(tabs.size(), 5);
        auto *pages = dialog->findChild<QScrollArea *>();
        QVERIFY(pages);
        for (QPushButton *tab : tabs) {
            QTest::mouseClick(tab, Qt::LeftButton);
            QVERIFY(tab->isChecked());
            QApplication::processEvents();
            VERIFY_TEXT_FITS(dialog);
            pageFitsAcross(pages, tab->text());
            if (QTest::currentTestFailed())
                return;
        }

        // Results of a search sit at the top of the page, with no blank gap above them.
        auto *search = dialog->findChild<QLineEdit *>();
        QVERIFY(search);
        search->setFocus();
        typeText(search, QStringLiteral("conflict"));
        QApplication::processEvents();
        VERIFY_TEXT_FITS(dialog);
        auto *scroll = dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        int firstShown = INT_MAX;
        for (QLabel *label : scroll->widget()->findChildren<QLabel *>()) {
            if (label->isVisible())
                firstShown = std::min(firstShown, label->mapTo(scroll->viewport(), QPoint(0, 0)).y());
        }
        QVERIFY2(firstShown < 48, qPrintable(QStringLiteral("first result %1 px down").arg(firstShown)));
        dialog->reject();
    }

    void shortcutsReference()
    {
        window->showShortcuts();
        auto *dialog = window->findChild<ShortcutsDialog *>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The rows below the first screenful are laid out alike; all are checked.
        VERIFY_TEXT_FITS(dialog);
        dialog->accept();
    }

    void propertiesPanel()
    {
        canvas->scene->clearSelection();
        image->setSelected(true);
        canvas->showProperties();
        const QList<ImagePropertiesDialog *> panels = ImagePropertiesDialog::openDialogs();
        QCOMPARE(panels.size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(panels.front()));
        VERIFY_TEXT_FITS(panels.front());
        delete panels.front();
    }

    // The combo box lists open without light bars above or below their rows.
    void comboList()
    {
        window->showPreferences();
        auto *dialog = window->findChild<PreferencesDialog *>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QComboBox *policy = nullptr;
        for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
            if (combo->findText(QStringLiteral("Always Overwrite")) >= 0)
                policy = combo;
        }
        QVERIFY(policy);
        auto *bar = dialog->findChild<QWidget *>(QStringLiteral("prefsTabBar"));
        QTest::mouseClick(bar->findChildren<QPushButton *>().at(3), Qt::LeftButton);
        QTRY_VERIFY(policy->isVisible());
        QTest::mouseClick(policy, Qt::LeftButton);
        QWidget *popup = policy->view()->window();
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        // The list is on the screen once its highlighted row (#3888EE) is.
        const QRect area(popup->mapToGlobal(QPoint(0, 0)), popup->size());
        QImage shot;
        const auto highlighted = [&] {
            shot = QGuiApplication::primaryScreen()
                       ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    if (shot.pixel(x, y) == qRgb(0x38, 0x88, 0xEE))
                        return true;
                }
            }
            return false;
        };
        QTRY_VERIFY(highlighted());
        QStringList bars;
        for (int y = 0; y < shot.height(); ++y) {
            int light = 0;
            for (int x = 0; x < shot.width(); ++x)
                light += qGray(shot.pixel(x, y)) > 160 ? 1 : 0;
            if (light > shot.width() / 2)
                bars.append(QString::number(y));
        }
        policy->hidePopup();
        dialog->reject();
        QVERIFY2(bars.isEmpty(), qPrintable(QStringLiteral("light rows at y ") + bars.join(QLatin1Char(' '))));
    }

    // The info HUD, the debug HUD and the bars that show with them, shown together in
    // either order, cover none of one another.
    void hudsAndBars_data()
    {
        QTest::addColumn<bool>("debugFirst");
        QTest::newRow("debug HUD, then info HUD") << true;
        QTest::newRow("info HUD, then debug HUD") << false;
    }

    void hudsAndBars()
    {
        QFETCH(bool, debugFirst);
        if (debugFirst) {
            canvas->setDebugHudVisible(true);
            canvas->setInfoHudVisible(true);
        } else {
            canvas->setInfoHudVisible(true);
            canvas->setDebugHudVisible(true);
        }
        QApplication::processEvents();
        QList<QWidget *> overlays;
        for (QWidget *parent : {static_cast<QWidget *>(canvas), canvas->viewport()}) {
            for (QObject *child : parent->children()) {
                auto *widget = qobject_cast<QWidget *>(child);
                if (!widget || widget->isWindow() || !widget->isVisible() || widget == canvas->viewport()
                    || qobject_cast<QScrollBar *>(widget) || widget->objectName().startsWith(QLatin1String("qt_")))
                    continue;
                // The GPU viewport and the text overlay cover the whole board.
                if (widget->geometry() == canvas->viewport()->rect())
                    continue;
                overlays.append(widget);
            }
        }
        QVERIFY(overlays.contains(canvas->debugHudLabel));
        QVERIFY(overlays.contains(canvas->infoHud));
        QStringList covered;
        for (int i = 0; i < overlays.size(); ++i) {
            const QRect a(overlays[i]->mapToGlobal(QPoint(0, 0)), overlays[i]->size());
            for (int j = i + 1; j < overlays.size(); ++j) {
                const QRect b(overlays[j]->mapToGlobal(QPoint(0, 0)), overlays[j]->size());
                if (a.intersects(b))
                    covered.append(describe(overlays[i]) + QStringLiteral(" and ") + describe(overlays[j]));
            }
        }
        for (QWidget *overlay : std::as_const(overlays))
            covered += cutTextOf(overlay);
        canvas->setDebugHudVisible(false);
        canvas->setInfoHudVisible(false);
        QVERIFY2(covered.isEmpty(), qPrintable(covered.join(QLatin1Char('\n'))));
    }

    // The modal dialogs, each checked while it runs and then cancelled.
    void modalDialogs_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("About") << 0;
        QTest::newRow("About, licences") << 1;
        QTest::newRow("export") << 2;
        QTest::newRow("crop of strokes") << 3;
        QTest::newRow("round corners") << 4;
        QTest::newRow("dense pack") << 5;
        QTest::newRow("tolerance") << 6;
        QTest::newRow("labeller") << 7;
        QTest::newRow("open file") << 8;
        QTest::newRow("save file") << 9;
        QTest::newRow("import file") << 10;
    }

    void modalDialogs()
    {
        QFETCH(int, which);
        QStringList faults;
        bool checked = false;
        whenModal<QDialog>([&](QDialog *dialog) {
            if (which == 1) {
                auto *pages = dialog->findChild<QStackedWidget *>();
                if (pages)
                    pages->setCurrentIndex(1);
                QApplication::processEvents();
            }
            faults = cutTextIn(dialog);
            checked = true;
            dialog->reject();
        });
        bool dontAsk = false;
        switch (which) {
        case 0:
        case 1:
            window->showAbout();
            break;
        case 2:
            ImageExport::exportImages(canvas->boardScene(), window.get());
            break;
        case 3:
            CropVectorDialog::ask(window.get(), &dontAsk);
            break;
        case 4:
            showRoundCornersDialog(window.get(), {});
            break;
        case 5:
            showDensePackSettings(window.get());
            break;
        case 6:
            openBgRemoveToleranceDialog(window.get());
            break;
        case 7:
            canvas->openLabelerSettings();
            break;
        case 8:
            FileDialogUtil::getOpenFileName(window.get(), QStringLiteral("Open Project"), dir.path(),
                                            QStringLiteral("Corvana projects (*.crv)"));
            break;
        case 9:
            FileDialogUtil::getSaveFileName(window.get(), QStringLiteral("Save Project As"), dir.path(),
                                            QStringLiteral("Corvana projects (*.crv)"));
            break;
        case 10:
            // Its file types are a long list of patterns.
            canvas->importImages();
            break;
        }
        QVERIFY(checked);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

private:
    // The page is no wider than the room beside the tab bar (it does not scroll
    // sideways), and the key fields of the shortcuts page stand in one column.
    void pageFitsAcross(QScrollArea *pages, const QString &name)
    {
        QWidget *content = pages->widget();
        QWidget *room = pages->viewport();
        QVERIFY2(content->minimumSizeHint().width() <= room->width() && content->width() <= room->width()
                     && pages->horizontalScrollBar()->maximum() == 0,
                 qPrintable(QStringLiteral("%1: the page needs %2 px, it has %3 px")
                                .arg(name)
                                .arg(std::max(content->minimumSizeHint().width(), content->width()))
                                .arg(room->width())));
        QStringList outside;
        QSet<int> columns;
        for (QWidget *widget : content->findChildren<QWidget *>()) {
            if (!widget->isVisible())
                continue;
            const QRect inRoom(widget->mapTo(room, QPoint(0, 0)), widget->size());
            if (inRoom.left() < 0 || inRoom.right() >= room->width())
                outside.append(describe(widget));
            if (qobject_cast<QKeySequenceEdit *>(widget))
                columns.insert(inRoom.left());
        }
        QVERIFY2(outside.isEmpty(), qPrintable(name + QStringLiteral(": past the page's edge: ")
                                               + outside.join(QStringLiteral(", "))));
        QVERIFY2(columns.size() <= 1, qPrintable(QStringLiteral("%1: key fields at %2 different x").arg(name).arg(columns.size())));
    }
};

CORVANA_TEST_MAIN(TestLayoutFitGl)
#include "tst_layoutfit_gl.moc"
