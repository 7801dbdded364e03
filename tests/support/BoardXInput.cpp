/*
 * Drives a canvas with real pointer and key input and waits until the program has taken it in.
 * Input arrives asynchronously, so each step watches canvas or undo state before the next is sent.
 * Failed checks only leave the function they stand in, so callers must test for failure before
 * going on.
 */
#include "BoardXInput.h"

#include "TestMain.h"
#include "XInput.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QUndoStack>
#include <QtTest/QtTest>

#include <cmath>

namespace corvana::test {

void pointerTo(ImageCanvas *canvas, QPoint at)
{
    QWidget *view = canvas->viewport();
    // The short detour makes the pointer really move even when it already stands at `at`.
    QVERIFY(xPointerTo(view, at + QPoint(2, 2)));
    QVERIFY(xPointerTo(view, at));
    QTRY_COMPARE_WITH_TIMEOUT(canvas->lastPointerPos, at, kBoardInputWaitMs);
}

void pointerPath(ImageCanvas *canvas, QPoint from, QPoint to, std::optional<QPointF> pivot)
{
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) {
        QPointF p = QPointF(from) + QPointF(to - from) * i / kSteps;
        // With a pivot the path is an arc at the radius of `from`; it ends on `to` only when both
        // are equally far from the pivot.
        if (pivot) {
            QLineF arm(*pivot, from);
            // The shorter way round, either sense.
            double turn = QLineF(*pivot, to).angle() - arm.angle();
            // Brings the turn within half a circle: from 350 to 10 degrees is -340, which becomes
            // 20.
            turn -= 360.0 * std::round(turn / 360.0);
            arm.setAngle(arm.angle() + turn * i / kSteps);
            p = arm.p2();
        }
        RETURN_IF_FAILED(pointerTo(canvas, p.toPoint()));
    }
}

void clickAt(ImageCanvas *canvas, QPoint at)
{
    RETURN_IF_FAILED(pointerTo(canvas, at));
    QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->leftPressHeld && QGuiApplication::mouseButtons() == Qt::NoButton,
                             kBoardInputWaitMs);
}

MovableImageItem *pasteAt(ImageCanvas *canvas, const QImage &image, QPoint at)
{
    QGuiApplication::clipboard()->setImage(image);
    pointerTo(canvas, at);
    if (QTest::currentTestFailed())
        return nullptr;
    const int entries = canvas->undoStack->count();
    if (!xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}))
        return nullptr;
    // The paste must add exactly one undo entry; otherwise the wait runs out and null is returned.
    if (!QTest::qWaitFor([&] { return canvas->undoStack->count() == entries + 1; }, kBoardInputWaitMs))
        return nullptr;
    const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
    return selected.size() == 1 ? dynamic_cast<MovableImageItem *>(selected.first()) : nullptr;
}

void stepHistory(ImageCanvas *canvas, bool back, const std::function<void()> &afterStep)
{
    QUndoStack *stack = canvas->undoStack;
    const QString key = back ? QStringLiteral("ctrl+z") : QStringLiteral("ctrl+shift+z");
    int steps = 0;
    while (back ? stack->canUndo() : stack->canRedo()) {
        const int index = stack->index();
        QVERIFY(xdotool({QStringLiteral("key"), key}));
        QTRY_VERIFY_WITH_TIMEOUT(stack->index() != index, kBoardInputWaitMs);
        QCOMPARE(stack->index(), back ? index - 1 : index + 1);
        RETURN_IF_FAILED(afterStep());
        // An eleventh step fails the test, so histories of up to ten entries can be walked.
        QVERIFY2(++steps <= 10, "the history never ends");
    }
}

} // namespace corvana::test
