// The program's settings window: a frameless, rounded, non-modal dialog with a search
// field, a tab bar of five pages (General, Appearance, Input, Files, Shortcuts) and
// Cancel/OK.
//
// Most controls act on the running canvas at once; OK writes the settings store and
// Cancel puts back what the dialog captured when it opened. The auto-backup, undo-limit,
// memory-level and export controls and the file-dialog restore act only on OK. Colour
// changes are undoable commands on the canvas's stack that write their own key (Cancel
// leaves them, Ctrl+Z in the dialog undoes them); shortcut edits go straight to the
// shortcut registry. GUI thread only.
//
// Split by concern:
//   PreferencesDialog.cpp        frame, rows, search, colour swatches, OK, Cancel, geometry
//   PreferencesDialogPages.cpp      the General, Appearance, Input and Files pages
//   PreferencesDialogShortcuts.cpp  the Shortcuts page
#pragma once

#include "canvas/NavSettings.h"
#include "commands/PlacementCommands.h"

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class ColorPickerPopover;
class ImageCanvas;
class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class TextPreferences;

// Pushes a preference colour change as one command through the canvas's push path;
// false when nothing went onto the stack (equal colours, or the push was refused, e.g.
// on a locked canvas), in which case the caller puts the old colour back.
bool pushPreferenceColorCommand(ImageCanvas *canvas, PreferenceColorCommand::Kind kind, const QColor &oldColor,
                                const QColor &newColor, std::vector<PreferenceColorCommand::GroupColor> groups);

class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    // One searchable row: the row widget and its search text in lower case.
    struct RowEntry
    {
        QWidget *row = nullptr;
        QString searchText;
    };
    // A titled group of rows of one page; the title is kept in lower case.
    struct Section
    {
        QWidget *header = nullptr;
        QString title;
        QList<RowEntry> rows;
    };

    // None of the three is owned; the canvas and the text preferences outlive the dialog.
    PreferencesDialog(ImageCanvas *canvas, TextPreferences *text, int *itemSpacing, QWidget *parent = nullptr);
    ~PreferencesDialog() override;

    // OK: writes every setting and applies the OK-only ones. Cancel (also Escape):
    // restores the captured live values; colours and shortcuts stay as they are.
    void accept() override;
    void reject() override;

    // ---- what the page builders use ----
    void addSectionHeader(QVBoxLayout *layout, QList<Section> &sections, const QString &title, const QFont &font);
    // One row: label, control in a holder of `controlWidth` (below 1: 160), reset button
    // when `reset` is given.
    QWidget *makeOptionRow(const QString &label, QWidget *control, const std::function<void()> &reset,
                           int controlWidth);
    // Builds the row unless one is given, adds it to the layout, registers it for search
    // under its label.
    void addOptionRow(QVBoxLayout *layout, Section &section, const QString &label, QWidget *control, QWidget *row,
                      const std::function<void()> &reset, int controlWidth);
    QPushButton *makeResetButton(const std::function<void()> &reset);
    // The colour-swatch protocol: opens the picker beside `anchor` unless one is open.
    // `commit` gets (initial, final); `revert` may be empty.
    void openColorPicker(QPushButton *anchor, const QString &title, bool showAlpha, const QColor &initial,
                         const std::function<void(const QColor &)> &preview, const std::function<void()> &refresh,
                         const std::function<void(const QColor &, const QColor &)> &commit,
                         const std::function<void()> &revert);
    // Index -1 shows every page one under the other.
    void showPage(int index);
    void restyleOptionRows();
    void onSearchTextChanged(const QString &text);

    // The picker this dialog opened and that is still open, else null.
    ColorPickerPopover *openPicker() const;

signals:
    void autoBackupSettingsChanged();
    void memorySettingsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The captured values Cancel restores and OK compares against.
    struct Captured
    {
        bool leftHanded = false;
        bool toolLabels = true;
        bool lockBadge = true;
        bool smartPaste = true;
        int cropMode = 0;
        NavSettings nav;
        bool gradient = false;
        int groupRadius = 30;
        int textRadius = 5;
        int textWeight = 375;
        double textTracking = 105.0;
        int textPadding = 3;
        int itemSpacing = 1;
        int dotSize = 1;
        int gridSpacing = 64;
        bool autoBackup = true;
        int autoBackupInterval = 1;
        int undoSteps = 100;
        int undoBudgetMB = 1024;
        int memoryLevel = 0;
    };

    void buildLayout();
    QWidget *buildTabBar();
    void buildGeneralSections(QVBoxLayout *layout);
    void buildAppearanceSections(QVBoxLayout *layout);
    void buildInputSections(QVBoxLayout *layout);
    void buildFilesSections(QVBoxLayout *layout);
    void buildShortcutsSection(QVBoxLayout *layout);

    // A colour row's swatch; `refresh` repaints it from the current value and is also
    // run after every undo step.
    QPushButton *makeSwatch();
    void onUndoIndexChanged();

    // Input page.
    QWidget *makeBindingRow(QComboBox **button, QCheckBox **ctrl, QCheckBox **alt, QCheckBox **shift);
    NavSettings navSettingsFromWidgets() const;
    void setNavWidgets(const NavSettings &settings);
    void onPresetChanged(int index);
    void syncNavSettings();
    void resetNavBinding(bool zoom);

    // Shortcuts page.
    void assignShortcut(const QString &id, QKeySequenceEdit *editor);
    void refreshShortcutRow(const QString &id);
    void setEditBinding(QKeySequenceEdit *editor, const QList<QKeySequence> &binding);
    void resetAllShortcuts();

    void writeGeometry() const;
    int zoneAt(QPoint pos) const;
    void updateCursorForZone(int zone);
    void dragTo(QPoint globalPos);

    ImageCanvas *m_canvas = nullptr;
    TextPreferences *m_text = nullptr;
    int *m_itemSpacing = nullptr;
    Captured m_captured;

    QWidget *m_tabBar = nullptr;
    QList<QPushButton *> m_tabButtons;
    QList<QWidget *> m_pages;
    int m_currentPage = 0;
    QList<QWidget *> m_nonSearchable;
    QLineEdit *m_search = nullptr;
    QString m_searchText;
    QList<Section> m_sections[5];
    QPointer<ColorPickerPopover> m_picker;
    QHash<QString, QKeySequenceEdit *> m_shortcutEditors;
    QList<std::function<void()>> m_swatchRefreshers;
    QIcon m_resetIcon; // the rows' reset icon, normal and disabled

    // General and Appearance controls read on OK.
    QSpinBox *m_undoSteps = nullptr;
    QSpinBox *m_undoBudget = nullptr;
    QSlider *m_memoryLevel = nullptr;
    QCheckBox *m_gradientBox = nullptr;
    QWidget *m_gradientRow1 = nullptr;
    QWidget *m_gradientRow2 = nullptr;

    // Input controls.
    QComboBox *m_presetCombo = nullptr;
    QComboBox *m_zoomButton = nullptr;
    QCheckBox *m_zoomCtrl = nullptr;
    QCheckBox *m_zoomAlt = nullptr;
    QCheckBox *m_zoomShift = nullptr;
    QComboBox *m_panButton = nullptr;
    QCheckBox *m_panCtrl = nullptr;
    QCheckBox *m_panAlt = nullptr;
    QCheckBox *m_panShift = nullptr;
    QCheckBox *m_releaseBox = nullptr;
    QComboBox *m_axisCombo = nullptr;
    QCheckBox *m_invertBox = nullptr;

    // Files controls.
    QComboBox *m_exportFormat = nullptr;
    QComboBox *m_conflictPolicy = nullptr;
    QPushButton *m_restoreButton = nullptr;
    bool m_restoreRequested = false;
    QCheckBox *m_autoBackupBox = nullptr;
    QSpinBox *m_autoBackupInterval = nullptr;

    // Frame drag: 0 none, 1 moving, 2 top-left, 3 top-right, 4 bottom-left, 5 bottom-right.
    int m_dragMode = 0;
    QPoint m_lastGlobal;
};
