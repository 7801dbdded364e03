// A pill in the top-left corner of the canvas viewport: "Selected %1 / %2 items in scene".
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
    // Moves to (8, 8) in the parent.
    void reposition();
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ImageCanvas *m_canvas = nullptr;
    QLabel *m_label = nullptr;
};
