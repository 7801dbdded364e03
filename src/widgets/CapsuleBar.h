// A floating, capsule-shaped bar over the canvas: one row of small buttons and fields,
// arranged in groups that may carry a small upper-case caption under their widgets, with
// thin vertical dividers between chosen widgets. It sits centred 16 px above the bottom
// of the canvas's viewport. The base of the create tool bar. GUI thread only.
#pragma once

#include <QList>
#include <QWidget>

class ImageCanvas;
class QHBoxLayout;
class QIcon;
class QLabel;
class QPixmap;
class QToolButton;

class CapsuleBar : public QWidget
{
    Q_OBJECT
public:
    // `canvas` gives the viewport the bar is placed in; without one the bar never moves.
    // Captions are on.
    CapsuleBar(ImageCanvas *canvas, QWidget *parent = nullptr);
    ~CapsuleBar() override;

    // Places the bar, shows it and raises it above its siblings.
    virtual void showBar();
    virtual void hideBar();
    // Centred in the viewport, 16 px above its bottom, never past its top or left edge.
    virtual void reposition();

    // The bar's standard button: 30 x 30, 18 x 18 icon, pointing-hand cursor.
    static QToolButton *makeToolButton(QWidget *parent, const QIcon &icon, bool checkable);
    // The style sheet of an ordinary (not active) button of the bar.
    static QString normalButtonStyle();
    // The style sheet of a button that is on: the accent background.
    static QString activeButtonStyle();
    // The style sheet of a bar's number field: light text on a faint panel, no arrows.
    static QString fieldStyleSheet();
    // A transparent square to draw a bar icon on.
    static QPixmap blankIcon(int side = 18);

    // Records a group of widgets already in the layout, captioned when `caption` is not empty.
    void addGroup(const QList<QWidget *> &widgets, const QString &caption);
    // A divider halfway between the two widgets, drawn while both are visible.
    void addDivider(QWidget *left, QWidget *right);
    // Captions on: 58 px high with room for them under the widgets; off: 50 px.
    void setLabelsVisible(bool on);
    bool labelsVisible() const { return labelsShown; }
    // Puts every caption under its group's visible widgets; call after the content changed.
    void placeCaptions();

    int cornerRadius() const { return radius; }
    // The caption label of group `index` (in the order added), null when it has none.
    QLabel *groupCaption(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    QHBoxLayout *rowLayout() const { return row; }
    ImageCanvas *boardCanvas() const { return canvas; }
    // The viewport's size, or an invalid size without a canvas.
    QSize viewportSize() const;

private:
    struct Group {
        QList<QWidget *> widgets; // row order
        QLabel *caption = nullptr; // child of the bar, null without a caption
    };
    struct Divider {
        QWidget *left = nullptr;
        QWidget *right = nullptr;
    };

    // Margins, height and corner radius of the captions-on or captions-off frame.
    void applyFrame();

    ImageCanvas *canvas = nullptr; // borrowed: the bar is the canvas's child
    QHBoxLayout *row = nullptr; // also the widget's layout()
    QList<Group> groups;
    QList<Divider> dividers;
    bool labelsShown = true;
    int radius = 29; // half the height: a full capsule
    int topMargin = 8; // 8 with captions, 10 without
};
