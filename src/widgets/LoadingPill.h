// A pill in the bottom-right corner of the canvas while a project loads progressively:
// "Loading %1 of %2…" and a Cancel button.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

class LoadingPill : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingPill(QWidget *parent);

    // Shows the pill at 0 of total; a total below 1 hides it.
    void start(int total);
    // Updates the count; hides the pill on the last image or for a total of 0 or less.
    // Never shows a hidden pill.
    void setProgress(int done, int total);
    // Bottom-right corner of the parent with 16 px margins.
    void reposition();
    QString text() const;
    QToolButton *cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setCountText(int done, int total);

    QLabel *m_label = nullptr;
    QToolButton *m_cancel = nullptr;
};

// The dark rounded capsule behind a pill's contents (loading and download pills).
void paintPillBackground(QWidget *pill);
