// The read-only reference of every shortcut (Help > Keyboard Shortcuts): one card per
// category of the shortcut registry with the current bindings as keycaps, then five fixed
// cards of gestures and keys that cannot be rebound. A search field filters cards and
// rows; the registry cards follow every change of a binding while the dialog is open.
// Frameless and non-modal; moved by dragging, resized at its edges, reopens where it
// was closed. GUI thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QString>

class QFrame;
class QGridLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

class ShortcutsDialog : public QDialog
{
    Q_OBJECT
public:
    // One card: its frame, the grid its rows go into, its title (not upper-cased) and
    // all its rows as (keys text, description).
    struct Card
    {
        QFrame *card = nullptr;
        QGridLayout *grid = nullptr;
        QString title;
        QList<QPair<QString, QString>> rows;
    };

    explicit ShortcutsDialog(QWidget *parent = nullptr);
    ~ShortcutsDialog() override;

    // Shows the cards whose title holds the trimmed, lower-case text whole, and of the
    // others only the rows whose keys or description hold it; cards left empty hide.
    void applyFilter(const QString &text);

    const QList<Card> &shownCards() const { return cards; }

    // "Ctrl+Shift+S" gives Ctrl, Shift and S; a "+" that would leave a part empty, or
    // ends the text, is a key of its own ("Ctrl++" gives Ctrl and +).
    static QStringList splitKeyParts(const QString &text);

    void done(int result) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void rebuildRegistryCards();
    void addCard(const QString &title, const QList<QPair<QString, QString>> &rows, const QString &tag);
    void fillRows(QGridLayout *grid, const QList<QPair<QString, QString>> &rows);
    Qt::Edges edgesAt(QPoint pos) const;
    void storePosition() const;
    // Widens the dialog (and its minimum width) to the widest row of its cards.
    void fitWidthToRows();

    int registryCardCount = 0;
    QVBoxLayout *cardsLayout = nullptr;
    QScrollArea *cardsScroll = nullptr;
    QString searchText;
    QList<Card> cards;
    QPoint dragOffset;
    bool dragging = false;
    // Our own edge resize, where the window system refuses to run one.
    Qt::Edges resizeEdges;
    QPoint resizeStartGlobal;
    QRect resizeStartGeometry;
};
