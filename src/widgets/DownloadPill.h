// A pill in the bottom-right corner of the canvas while web images download:
// "Downloading image…" or "Downloading %1 images…", a progress bar (a percentage while
// one download reports it, busy otherwise) and a Cancel button. Created hidden; the
// canvas decides when it shows.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

class DownloadPill : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadPill(QWidget *parent);

    // The label for `n` running downloads; resizes and re-places the pill.
    void setCount(int n);
    // A percentage (limited to 100); below 0 the bar turns busy.
    void setProgress(int percent);
    // Busy bar, the label for `n`, shown and raised.
    void showBusy(int n);
    // 16 px from the parent's right edge, 60 px above its bottom edge.
    void reposition();

    QString text() const;
    QProgressBar *progressBar() const { return m_bar; }
    QToolButton *cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    QToolButton *m_cancel = nullptr;
};
