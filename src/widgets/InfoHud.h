// A pill in the top-left corner of the canvas viewport: "Selected %1 / %2 items in scene".
// While the canvas's debug HUD shows in that corner too, the pill sits below it.
#pragma once

#include <QWidget>

class ImageCanvas;
class QLabel;

class InfoHud : public QWidget
{
    Q_OBJECT
public:
    InfoHud(ImageCanvas *canvas, QWidget *parent);

    void setCounts(int selected, int total);
    // Moves to (8, 8) in the parent, or 8 px below the debug HUD while that is shown;
    // follows the debug HUD as it shows, hides and changes size.
    void reposition();
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ImageCanvas *m_canvas = nullptr;
    QLabel *m_label = nullptr;
};
