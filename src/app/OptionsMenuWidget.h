// The widget that draws one OptionsMenuAction row inside a menu; private to the rows.
#pragma once

#include <QPointer>
#include <QWidget>

class OptionsMenuAction;
class QLabel;
class QToolButton;

class OptionsMenuWidget : public QWidget
{
    Q_OBJECT
public:
    OptionsMenuWidget(OptionsMenuAction *action, QWidget *parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The row's action; null once the action is gone.
    OptionsMenuAction *action() const { return m_action; }

    // The longest shortcut text shown whole, in pixels; longer texts are elided.
    static constexpr int kMaxShortcutWidth = 180;

signals:
    void settingsActivated();

public slots:
    // The menu made `current` its current row (arrow keys or the pointer).
    void onMenuCurrentChanged(QAction *current);

private slots:
    // Connected when the content is made; they change the content.
    void updateActionVisual();
    void onSettingsClicked();
    void applyLabelMinWidth(int width);
    void applyShortcutText(const QString &text);
    void applyCheckSlot(bool reserve);
    void updateCheckmarkPixmap();

protected:
    bool event(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Makes the row's content from the action's state; once, and not after the action
    // is gone.
    void build();
    bool actionEnabled() const;
    void setHovered(bool hovered);
    // Also called before the content is made (a menu names its current row); then the
    // content takes the colour when it is made.
    void applyShortcutColor();
    // Closes the menu the row is in and every menu that opened it.
    void closeParentMenu();

    QPointer<OptionsMenuAction> m_action;
    QWidget *m_body = nullptr; // null until build()
    QLabel *m_checkLabel = nullptr;
    QWidget *m_checkGap = nullptr;
    QLabel *m_textLabel = nullptr;
    QLabel *m_shortcutLabel = nullptr;
    QToolButton *m_settingsButton = nullptr;
    bool m_hovered = false;
    bool m_pointerInBody = false; // the last mouse move over the row was inside the body
};
