// The canvas's single timed hint label: refusals and mode instructions shown over the
// board for a while.

#include "canvas/ImageCanvas.h"

#include <QLabel>

// The label and timer are made on first use and then reused, so a new hint replaces the old text
// and its timeout. A timeout of zero or less keeps the hint up until hideHint or a later call.
void ImageCanvas::showHint(const QString &text, int timeoutMs)
{
    if (!hintLabel) {
        hintLabel = new QLabel(this);
        hintLabel->setStyleSheet(QStringLiteral(
            "QLabel {  background-color: rgba(0, 0, 0, 200);  color: white;  font-size: 14px;  font-weight: bold;"
            "  padding: 12px 20px;  border-radius: 8px;}"));
        hintLabel->setAlignment(Qt::AlignCenter);
        // Mouse events pass through to the board underneath.
        hintLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        hintLabel->hide();
        hintTimer.setSingleShot(true);
        connect(&hintTimer, &QTimer::timeout, this, &ImageCanvas::hideHint);
    }
    hintLabel->setText(text);
    hintLabel->adjustSize();
    // Centring uses the label's width, so adjustSize must run first.
    placeHintLabel();
    hintLabel->show();
    hintLabel->raise();
    if (timeoutMs <= 0)
        hintTimer.stop();
    else
        hintTimer.start(timeoutMs);
}

void ImageCanvas::hideHint()
{
    hintTimer.stop();
    if (hintLabel)
        hintLabel->hide();
}

void ImageCanvas::placeHintLabel()
{
    // A 300 px label on an 800 px canvas lands at x = 250.
    if (hintLabel)
        hintLabel->move((width() - hintLabel->width()) / 2, 20);
}
