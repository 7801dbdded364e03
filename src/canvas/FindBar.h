// The floating find bar at the top centre of the canvas: a text field, the Find button,
// the match status and a close button. Enter (or Find) asks for a new search while the
// last one found nothing, and for the next match otherwise; the controller that owns the
// bar does the searching. GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class FindBar : public QWidget
{
    Q_OBJECT
public:
    explicit FindBar(QWidget *parent = nullptr);

    // Shows "current / total" in yellow; `total` decides what the next Enter means.
    void setMatchStatus(int total, int current);
    // Shows "No items found" in red; the next Enter searches again.
    void setNoMatches();

    QLineEdit *field() const { return textField; }
    QLabel *statusLabel() const { return status; }
    QPushButton *findButton() const { return findBtn; }
    QPushButton *closeButton() const { return closeBtn; }

signals:
    void findRequested(const QString &text);
    void nextRequested();
    void closed();

protected:
    // Return and Enter that the field let through stop here, so they never reach the board.
    void keyPressEvent(QKeyEvent *event) override;
    // The style sheet's rounded panel.
    void paintEvent(QPaintEvent *event) override;

private slots:
    void submit();

private:
    QLineEdit *textField = nullptr;
    QPushButton *findBtn = nullptr;
    QLabel *status = nullptr;
    QPushButton *closeBtn = nullptr;
    int matchCount = 0; // the total last reported; 0 after no or no hits
};
