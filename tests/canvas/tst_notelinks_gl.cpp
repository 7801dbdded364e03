// Links of a note in a shown main window, clicked with the X pointer and read from the X
// screen: file names in the note's text stay plain text, show no link colour and open
// nothing when clicked, while a web address beside them is a link that a click opens.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "OpenedUrls.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QScreen>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

const QString kText = QStringLiteral("use pose.jpg and face.png, see example.com");
constexpr int kPoseStart = 4;
constexpr int kPoseEnd = 12; // "pose.jpg"
constexpr int kAddressStart = 31;
constexpr int kAddressEnd = 42; // "example.com"

} // namespace

class TestNoteLinksGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // The viewport rectangle of the note's text from `start` to `end` (one line).
    QRect textArea(MovableTextItem *note, int start, int end) const
    {
        const QList<QRectF> rects = note->linkRects(start, end);
        return rects.isEmpty() ? QRect() : canvas->mapFromScene(note->mapToScene(rects.front())).boundingRect();
    }
    // Pixels of the X screen in the viewport rectangle that show the link colour, a
    // clear blue (the text is light grey on the note's dark background).
    int linkBluePixels(const QRect &area) const
    {
        const QPoint global = view->mapToGlobal(area.topLeft());
        const QImage shot = view->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage();
        int blue = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                blue += c.blue() > c.red() + 60 && c.blue() > 120 ? 1 : 0;
            }
        return blue;
    }
    bool clickAt(QPoint at)
    {
        return xPointerTo(view, at) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer");
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase()
    {
        closeShownMainWindow(window);
    }

    // "use pose.jpg and face.png, see example.com": the file names show in the note's
    // text colour and a click on one opens nothing; the address shows in the link colour
    // and a click on it opens it.
    void fileNamesAreNoLinks()
    {
        OpenedUrls opened;
        canvas->setTransform(QTransform::fromScale(1.5, 1.5));
        MovableTextItem *note = canvas->addTextItemAt(kText, QPointF());
        note->setScale(1);
        note->setBackgroundColor(QColor(30, 30, 30));
        canvas->scene->clearSelection();
        canvas->centerOn(note);
        canvas->activateWindow();
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        QCOMPARE(note->links().size(), 1);

        const QRect pose = textArea(note, kPoseStart, kPoseEnd);
        const QRect address = textArea(note, kAddressStart, kAddressEnd);
        QVERIFY(view->rect().contains(pose) && view->rect().contains(address));
        QTRY_VERIFY_WITH_TIMEOUT(linkBluePixels(address) > 20, 5000);
        QCOMPARE(linkBluePixels(pose), 0);
        QCOMPARE(linkBluePixels(textArea(note, 17, 25)), 0); // "face.png"

        // A click on the file name selects the note and opens nothing, then or later.
        QVERIFY(clickAt(pose.center()));
        QTRY_VERIFY(note->isSelected());
        QVERIFY(canvas->linkToOpen.isEmpty());
        QVERIFY(!canvas->linkOpenTimer.isActive());
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        QCOMPARE(opened.urls, QStringList());

        // The address beside it is a link that the same click opens.
        QVERIFY(clickAt(address.center()));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls, QStringList{QStringLiteral("https://example.com")},
                                  QApplication::doubleClickInterval() + 5000);

        canvas->clearCanvas();
        canvas->undoStack->clear();
        canvas->setTransform(QTransform());
    }
};

CORVANA_TEST_MAIN(TestNoteLinksGl)
#include "tst_notelinks_gl.moc"
