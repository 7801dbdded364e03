// A drag this window started (the board's own drag-out coming back) is refused by the
// board; one started by another window of the program is taken. A real drag runs on
// xcb, and its enter and drop reach the board the way the window system delivers them.
#include "TestMain.h"

#include "GlDriverPin.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

// Starts one real QDrag per data row and, while its blocking exec call runs, sends hand-built
// enter, move and drop events straight to the board's viewport. A main window holding the board
// and a plain second window are created once and shared by the rows, so each row clears the board
// first. The row names the widget the drag starts from. The accepted flags of the enter and drop
// events and the number of images on the board are then compared with what the row expects.
class TestDropGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QWidget> otherWindow;
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> temp;

    // Tells images from other scene items by dynamic_cast, so strokes, frames and the like do not
    // count.
    int boardImageCount() const
    {
        int count = 0;
        for (QGraphicsItem *item : canvas->scene->items())
            count += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
        return count;
    }

private slots:
    void initTestCase()
    {
        temp = std::make_unique<QTemporaryDir>();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        window->setGeometry(QRect(100, 80, 1000, 700));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        otherWindow = std::make_unique<QWidget>();
        otherWindow->setGeometry(QRect(1200, 80, 300, 200));
        otherWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(otherWindow.get()));
    }

    void cleanupTestCase()
    {
        // The stack is reached through the window's canvas, so it is cleared before the window is
        // reset.
        canvas->undoStack->clear();
        window.reset();
        otherWindow.reset();
        pinLoadedGlDrivers();
    }

    void dragFromThisWindowIsRefused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("taken");
        QTest::newRow("this window") << "window" << false;
        QTest::newRow("the board itself") << "viewport" << false;
        QTest::newRow("another window of the program") << "other" << true;
    }

    void dragFromThisWindowIsRefused()
    {
        QFETCH(QString, source);
        QFETCH(bool, taken);
        canvas->clearCanvas();
        const QString path = temp->filePath(QStringLiteral("%1.png").arg(source));
        {
            // The inner block destroys the QFile before the drag starts. That flushes and closes
            // it, so whoever opens the path finds the whole PNG.
            QFile file(path);
            const QByteArray png = encodeImage(patternImage(QSize(30, 20), 3), "png");
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
        }
        QWidget *sourceWidget = source == QLatin1String("window")     ? static_cast<QWidget *>(window.get())
                                : source == QLatin1String("viewport") ? canvas->viewport()
                                                                      : otherWindow.get();
        auto *drag = new QDrag(sourceWidget);
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(path)});
        // The drag takes ownership of the mime data. The raw pointer is still used by the callback
        // below, which runs while the drag exists.
        drag->setMimeData(mime);

        // While the drag runs, it enters the board and is dropped there; then Escape ends
        // the drag.
        bool entered = !taken;
        // Both flags start as the opposite of the expected result, so the comparisons cannot pass
        // on values the callback never wrote.
        bool dropped = !taken;
        bool delivered = false;
        // Armed before exec, because exec does not return until the drag ends. The timer fires
        // from the event loop running inside it.
        QTimer::singleShot(50, this, [&] {
            const QPoint pos(300, 250);
            QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas->viewport(), &enter);
            entered = enter.isAccepted();
            QDragMoveEvent move(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas->viewport(), &move);
            QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas->viewport(), &drop);
            dropped = drop.isAccepted();
            delivered = true;
            QTest::keyClick(window.get(), Qt::Key_Escape);
        });
        drag->exec(Qt::CopyAction);
        QVERIFY(delivered);
        QCOMPARE(entered, taken);
        QCOMPARE(dropped, taken);
        // Polls, since the image may reach the board some time after the drop event returns.
        if (taken)
            QTRY_COMPARE(boardImageCount(), 1);
        // A pause before the final count: an image arriving late after a refused drop, or a second
        // one after an accepted drop, would change it.
        QTest::qWait(50);
        QCOMPARE(boardImageCount(), taken ? 1 : 0);
    }
};

CORVANA_TEST_MAIN(TestDropGl)
#include "tst_drop_gl.moc"
