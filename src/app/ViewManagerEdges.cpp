// The pointer at the frameless window's edges and the right button on the board: one
// event filter on the canvas's viewport, the title bar and the title bar's buttons.
#include "app/ViewManager.h"

#include "app/CanvasContextMenu.h"
#include "app/EdgeHighlight.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "canvas/ImageCanvas.h"
#include "widgets/CreateToolBar.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTabletEvent>

namespace {

enum class PointerKind { Press, Release, Move };

// Mouse and tablet input as one record; `valid` is false for any other event.
struct PointerRecord
{
    bool valid = false;
    PointerKind kind = PointerKind::Move;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    QPoint global; // rounded half away from zero
    QPoint local;  // in the watched widget
    bool fromTablet = false;
};

// Any other event leaves the defaults, a Move with no button, so a caller has to check `valid`
// before it relies on `kind`.
PointerRecord readPointerEvent(QEvent *event)
{
    PointerRecord record;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        record.kind = event->type() == QEvent::MouseButtonPress ? PointerKind::Press
            : event->type() == QEvent::MouseButtonRelease       ? PointerKind::Release
                                                                : PointerKind::Move;
        record.button = mouse->button();
        record.buttons = mouse->buttons();
        record.modifiers = mouse->modifiers();
        record.global = mouse->globalPosition().toPoint();
        record.local = mouse->position().toPoint();
        record.valid = true;
        break;
    }
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove: {
        auto *tablet = static_cast<QTabletEvent *>(event);
        record.kind = event->type() == QEvent::TabletPress ? PointerKind::Press
            : event->type() == QEvent::TabletRelease       ? PointerKind::Release
                                                           : PointerKind::Move;
        record.button = tablet->button();
        record.buttons = tablet->buttons();
        record.modifiers = tablet->modifiers();
        record.global = tablet->globalPosition().toPoint();
        record.local = tablet->position().toPoint();
        record.fromTablet = true;
        record.valid = true;
        break;
    }
    default:
        break;
    }
    return record;
}

// Corners are tested first because they carry two bits: top with left would otherwise match the
// plain horizontal case. Opposite corners share a diagonal, and 0 gives the arrow.
Qt::CursorShape cursorForEdges(int edges)
{
    const bool left = edges & ViewManager::EdgeLeft;
    const bool right = edges & ViewManager::EdgeRight;
    const bool top = edges & ViewManager::EdgeTop;
    const bool bottom = edges & ViewManager::EdgeBottom;
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    if (top || bottom)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

// Returning true keeps the event from the watched widget. Accepting it also stops Qt from passing
// it on, and for a pen event from synthesising a mouse event in its place.
bool consume(QEvent *event)
{
    event->accept();
    return true;
}

} // namespace

// Combines at most one horizontal and one vertical bit, so a corner gives two. With a band of 6 in
// a window 800 wide, x from 0 to 6 is the left edge and 794 to 799 the right.
int ViewManager::edgesAt(QPoint globalPos) const
{
    const QPoint p = m_window->mapFromGlobal(globalPos);
    const int w = m_window->width();
    const int h = m_window->height();
    // Only a point on the window has edges (a grabbing widget can see points beyond it).
    if (!QRect(0, 0, w, h).contains(p))
        return 0;
    int edges = 0;
    // Left is tested before right, and top before bottom, so a window narrower than both bands
    // still never reports two opposite edges.
    if (p.x() <= kResizeBand)
        edges |= EdgeLeft;
    else if (p.x() >= w - kResizeBand)
        edges |= EdgeRight;
    if (p.y() <= kResizeBand)
        edges |= EdgeTop;
    else if (p.y() >= h - kResizeBand)
        edges |= EdgeBottom;
    return edges;
}

// Unlike edgesAt, this also counts points just outside the window, which the poll needs once the
// pointer has left. With a margin of 10 and a width of 800, x from -10 to 9 and from 791 to 810 is
// near, provided y is within the margin too.
bool ViewManager::isNearWindowEdge(QPoint globalPos, int margin) const
{
    const QPoint p = m_window->mapFromGlobal(globalPos);
    const int w = m_window->width();
    const int h = m_window->height();
    if (p.x() < -margin || p.x() > w + margin || p.y() < -margin || p.y() > h + margin)
        return false;
    return p.x() < margin || p.x() > w - margin || p.y() < margin || p.y() > h - margin;
}

// Keeps the board's content at the same place on the screen while the window's top left corner
// moves. If the left edge goes from 100 to 80, the scroll value drops by 20 and the content shifts
// 20 px right inside the wider window. Moving only the right or bottom edge gives a shift of 0.
void ViewManager::setGeometryKeepingContent(const QRect &geometry)
{
    const QPoint before = m_window->pos();
    QScrollBar *horizontal = m_canvas->horizontalScrollBar();
    QScrollBar *vertical = m_canvas->verticalScrollBar();
    // Read before the resize, because a new viewport size can change the scroll range and with it
    // the values.
    const int h = horizontal->value();
    const int v = vertical->value();
    m_window->setGeometry(geometry);
    const QPoint after = m_window->pos();
    horizontal->setValue(h + (after.x() - before.x()));
    vertical->setValue(v + (after.y() - before.y()));
}

// Qt keeps override cursors on a stack. The flag makes sure that one entry is pushed and later
// ones replace it, so a single restore is enough.
void ViewManager::setOverrideCursorForEdges(int edges)
{
    const QCursor cursor(cursorForEdges(edges));
    if (m_overrideCursorSet) {
        QGuiApplication::changeOverrideCursor(cursor);
    } else {
        QGuiApplication::setOverrideCursor(cursor);
        m_overrideCursorSet = true;
    }
}

void ViewManager::restoreOverrideCursor()
{
    // Without this check the call would pop an override cursor that other code had set.
    if (!m_overrideCursorSet)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_overrideCursorSet = false;
}

// Collects the new position of each given edge in `g` and applies them together, so a corner moves
// both its sides in one geometry change.
void ViewManager::toggleEdgeMaximize(int edges)
{
    QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect a = screen->availableGeometry();
    QRect g = m_window->geometry();
    // Each edge: out to the work area's border, or back where it was when it is there.
    const auto toggle = [this](int edge, int current, int target, auto set) {
        // Two pixels of slack count as being at the border. A right edge at 900 with a target of
        // 1919 is remembered and moved out; the next call finds a distance of 0 and takes 900
        // back. Taking it also removes the entry, so the following call remembers afresh.
        if (std::abs(target - current) <= 2 && m_edgeMemory.contains(edge)) {
            set(m_edgeMemory.take(edge));
        } else {
            m_edgeMemory.insert(edge, current);
            set(target);
        }
    };
    if (edges & EdgeLeft)
        toggle(EdgeLeft, g.left(), a.left(), [&g](int x) { g.setLeft(x); });
    if (edges & EdgeRight)
        toggle(EdgeRight, g.right(), a.right(), [&g](int x) { g.setRight(x); });
    if (edges & EdgeTop)
        toggle(EdgeTop, g.top(), a.top(), [&g](int y) { g.setTop(y); });
    if (edges & EdgeBottom)
        toggle(EdgeBottom, g.bottom(), a.bottom(), [&g](int y) { g.setBottom(y); });
    setGeometryKeepingContent(g);
    // The edge may have just moved away from the pointer, or towards it, without a mouse move to
    // report it.
    if (isNearWindowEdge(QCursor::pos(), kNearMargin))
        edgeHighlight->fadeIn();
    else
        edgeHighlight->fadeOut();
}

// Runs from edgePollTimer, started when the pointer leaves a watched widget and no more moves
// arrive from there. It keeps the highlight while the pointer stays near the edge, and stops its
// own timer once that ends.
void ViewManager::pollEdgeProximity()
{
    if (fullscreen) {
        edgePollTimer.stop();
        return;
    }
    // A held button counts as being away from the edge unless it is resizing the window, so other
    // drags do not light the highlight.
    const bool buttonHeld = QGuiApplication::mouseButtons() != Qt::NoButton;
    if ((m_resizeEdges != 0 || !buttonHeld) && isNearWindowEdge(QCursor::pos(), kNearMargin)) {
        edgeHighlight->fadeIn();
        return;
    }
    edgeHighlight->fadeOut();
    edgePollTimer.stop();
}

// Returning true withholds the event from the widget, false lets it through. A gesture spans
// several calls: a press records its start in the members, moves compare the pointer with that
// start, and the release clears the state. m_resizeEdges marks a left-button resize,
// m_rightPressed a right press that is still a click or a window move, and m_moving tells those
// two apart.
bool ViewManager::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *viewport = m_canvas->viewport();
    const bool onViewport = watched == viewport;
    const PointerRecord record = readPointerEvent(event);

    // Mouse events synthesised alongside a right-button drag with the pen do nothing.
    if (m_tabletDrag && onViewport && record.valid && !record.fromTablet
        && (record.button == Qt::RightButton
            || (record.kind == PointerKind::Move && (record.buttons & Qt::RightButton))))
        return consume(event);

    const QEvent::Type type = event->type();
    const bool isPress = record.valid ? record.kind == PointerKind::Press : type == QEvent::MouseButtonPress;
    const bool isRelease = record.valid ? record.kind == PointerKind::Release : type == QEvent::MouseButtonRelease;
    const bool isMove = record.valid && record.kind == PointerKind::Move;

    if (isPress) {
        if (record.button == Qt::LeftButton && !fullscreen) {
            const int edges = edgesAt(record.global);
            if (edges) {
                m_resizeEdges = edges;
                m_resizeStartGlobal = record.global;
                // Moves are measured from this fixed start and not from the previous move, so
                // clamping at a size limit does not accumulate: the edge meets the pointer again
                // when it comes back.
                m_resizeStartGeometry = m_window->geometry();
                return consume(event);
            }
        }
        if (record.button == Qt::RightButton && onViewport) {
            // Alt + right with the idle pen sets the pen's width: the canvas's own gesture.
            if ((record.modifiers & Qt::AltModifier) && m_canvas->toolMode == ModeCreate
                && m_canvas->createTool == CreateToolBar::Draw && !m_canvas->strokeInProgress)
                return false;
            // Leaving m_rightPressed unset here lets the moves and the release of this gesture
            // reach the canvas as well.
            if (m_canvas->navGesture.settings.matches(int(record.button), int(record.modifiers)))
                return false;
            // A right press begins as a click; it becomes a window move only after passing
            // kDragThreshold.
            m_moving = false;
            m_rightPressed = true;
            m_tabletDrag = record.fromTablet;
            m_dragStartGlobal = record.global;
            m_dragStartGeometry = m_window->geometry();
            m_pressLocal = record.local;
            return consume(event);
        }
        return false;
    }

    if (isRelease) {
        // The press was withheld from the widget, so its release is withheld too.
        if (record.button == Qt::LeftButton && m_resizeEdges != 0) {
            m_resizeEdges = 0;
            m_resizeStartGlobal = QPoint();
            m_resizeStartGeometry = QRect();
            return consume(event);
        }
        if (record.button == Qt::RightButton && onViewport) {
            if (record.fromTablet)
                m_tabletDrag = false;
            // The press was left to the canvas, so the release belongs to it.
            if (!m_rightPressed)
                return false;
            event->accept();
            // Copied before the state is cleared. Clearing comes before either menu opens, so
            // moves filtered from then on do not drag the window.
            const bool moved = m_moving;
            m_moving = false;
            m_rightPressed = false;
            if (moved)
                return true;
            auto *main = qobject_cast<MainWindow *>(m_window);
            if (!main)
                return true;
            // A left drag still held on the board is recorded before the menu opens: the
            // left button let go over a row runs the row after it.
            m_canvas->endPressForCommand();
            // The menu acts on the point that was pressed, though it opens where the button was
            // released. m_pressLocal is in viewport coordinates, as mapToScene expects, since only
            // presses on the viewport are recorded.
            const QPointF scenePoint = m_canvas->mapToScene(m_pressLocal);
            if (m_canvas->showTableContextMenu(record.global, scenePoint))
                return true;
            // Paired with resumeTextEdit below; an early return added between them would have to
            // resume as well.
            m_canvas->pauseTextEditCommit();
            showContextMenuAt(CanvasMenuContext{m_canvas, main}, record.global);
            m_canvas->resumeTextEdit();
            return true;
        }
        return false;
    }

    if (type == QEvent::MouseButtonDblClick) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (onViewport && mouse->button() == Qt::LeftButton && !fullscreen) {
            const int edges = edgesAt(mouse->globalPosition().toPoint());
            if (edges) {
                // Qt sends a double click in place of the second press. With no resize armed,
                // moves before the button is let go cannot undo the toggle.
                m_resizeEdges = 0;
                toggleEdgeMaximize(edges);
                return consume(event);
            }
        }
        return false;
    }

    if (isMove) {
        if (m_resizeEdges != 0) {
            const QRect r = m_resizeStartGeometry;
            const QPoint d = record.global - m_resizeStartGlobal;
            // The maximum is raised to at least the minimum, so the clamps below never get an
            // inverted range.
            const int minW = std::max(m_window->minimumWidth(), 100);
            const int minH = std::max(m_window->minimumHeight(), 100);
            const int maxW = std::max(m_window->maximumWidth(), minW);
            const int maxH = std::max(m_window->maximumHeight(), minH);
            QRect g = r;
            // QRect::right() is left + width - 1, hence the added 1. With left 100, right 499 and
            // a minimum of 100, a drag of +350 asks for 450 and is held at 400, which leaves
            // exactly 100 px.
            if (m_resizeEdges & EdgeLeft)
                g.setLeft(std::max(r.right() + 1 - maxW, std::min(r.right() + 1 - minW, r.left() + d.x())));
            if (m_resizeEdges & EdgeRight)
                g.setRight(std::max(r.left() + minW - 1, std::min(r.left() + maxW - 1, r.right() + d.x())));
            if (m_resizeEdges & EdgeTop)
                g.setTop(std::max(r.bottom() + 1 - maxH, std::min(r.bottom() + 1 - minH, r.top() + d.y())));
            if (m_resizeEdges & EdgeBottom)
                g.setBottom(std::max(r.top() + minH - 1, std::min(r.top() + maxH - 1, r.bottom() + d.y())));
            if (g != m_window->geometry())
                setGeometryKeepingContent(g);
            return consume(event);
        }
        if (m_rightPressed && m_moving) {
            m_window->move(m_dragStartGeometry.topLeft() + (record.global - m_dragStartGlobal));
            return consume(event);
        }
        if (m_rightPressed) {
            const QPoint d = record.global - m_dragStartGlobal;
            // Still a click, so the move goes on to the widget. The distance is the straight line:
            // 3 across and 4 down count as 5.
            if (std::hypot(double(d.x()), double(d.y())) <= kDragThreshold)
                return false;
            m_moving = true;
            if (fullscreen) {
                fullscreen = false;
                fullscreenAction->setChecked(false);
                if (!savedNormalRect.isNull()) {
                    // The pointer keeps its relative horizontal place, 20 px below the top.
                    QRect g = savedNormalRect;
                    // A press at x 960 on a 1920 px wide window at x 0 gives 0.5; a saved width of
                    // 800 then puts the left edge 400 px left of the pointer.
                    const double relative = double(m_dragStartGlobal.x() - m_dragStartGeometry.x())
                        / m_dragStartGeometry.width();
                    g.moveTopLeft(QPoint(record.global.x() - int(relative * savedNormalRect.width()),
                                         record.global.y() - 20));
                    m_window->setGeometry(g);
                    savedNormalRect = QRect();
                }
            }
            // The move starts over from here, so the window does not jump by the threshold
            // distance and a window just out of full screen moves from its restored place.
            m_dragStartGlobal = record.global;
            m_dragStartGeometry = m_window->geometry();
            return consume(event);
        }
        // Another drag is under way in the widget: it gets the move, and the edge cues go away.
        if (record.buttons != Qt::NoButton) {
            restoreOverrideCursor();
            edgeHighlight->fadeOut();
            return false;
        }
        if (fullscreen)
            return false;
        // The cursor follows the resize band, while the highlight below uses the separate
        // kNearMargin.
        const int edges = edgesAt(record.global);
        if (edges)
            setOverrideCursorForEdges(edges);
        else
            restoreOverrideCursor();
        if (isNearWindowEdge(record.global, kNearMargin))
            edgeHighlight->fadeIn();
        else
            edgeHighlight->fadeOut();
        return false;
    }

    if (type == QEvent::Leave) {
        // An override cursor applies to the whole application, so it must not outlast the hover.
        restoreOverrideCursor();
        if (!fullscreen)
            edgePollTimer.start();
        return false;
    }

    // The menu is opened by the right button's release above, so the system's own request is
    // dropped.
    if (type == QEvent::ContextMenu && onViewport)
        return consume(event);
    return false;
}
