// Pixels read back from the X screen, for tests that check what a shown window drew.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QTest>

#include <functional>

class QWidget;

namespace corvana::test {

// True when every colour channel differs by at most `tolerance`.
bool nearColour(QColor a, QColor b, int tolerance);
// The screen's pixel at the widget-local point (grabbed from the root window).
QColor screenPixel(QWidget *widget, QPoint at);
// "got #rrggbb, wanted #rrggbb", for failure messages.
QByteArray describeColours(QColor got, QColor wanted);
// How many of the screen's pixels inside the widget-local rectangle `counts` accepts.
int countScreenPixels(QWidget *widget, const QRect &area, const std::function<bool(QColor)> &counts);
// How many of the screen's pixels inside the widget-local rectangle are lighter than 140 in
// every channel: light text (the board, a table's grid and background and the accent blue
// of a selection all have a darker channel).
int lightScreenPixels(QWidget *widget, const QRect &area);

} // namespace corvana::test

// Waits up to 5 s for the screen at the widget-local point to show the colour.
#define WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, tolerance)                                                  \
    QTRY_VERIFY2_WITH_TIMEOUT(                                                                                 \
        corvana::test::nearColour(corvana::test::screenPixel((widget), (at)), (wanted), (tolerance)),          \
        corvana::test::describeColours(corvana::test::screenPixel((widget), (at)), (wanted)), 5000)
