#include "XInputScript.h"

#include <QDebug>
#include <QtTest/QtTest>

#include <algorithm>

namespace corvana::test {

void XInputScript::start(QList<Step> list)
{
    steps = std::move(list);
    index = 0;
    finished = false;
    failure.clear();
    if (steps.isEmpty()) {
        finished = true;
        return;
    }
    poll.disconnect(this);
    connect(&poll, &QTimer::timeout, this, [this] { tick(); });
    poll.start(5);
    runCurrent();
}

void XInputScript::runCurrent()
{
    stepClock.start();
    const Step &step = steps[index];
    const QStringList args = !step.args.isEmpty() || !step.argsWhenDue ? step.args : step.argsWhenDue();
    if (args.isEmpty() && step.argsWhenDue) {
        fail(QStringLiteral("nothing to send at step: ") + step.what);
        return;
    }
    if (!args.isEmpty())
        process.start(QStringLiteral("xdotool"), args);
}

void XInputScript::tick()
{
    if (finished || process.state() != QProcess::NotRunning)
        return;
    if (!steps[index].done || steps[index].done()) {
        if (++index == steps.size()) {
            finish();
            return;
        }
        runCurrent();
        return;
    }
    // A guard against a hang inside a nested event loop, not a timing check.
    if (stepClock.elapsed() > steps[index].timeoutMs)
        fail(QStringLiteral("step never came true: ") + steps[index].what);
}

void XInputScript::fail(const QString &why)
{
    failure = why;
    // Escape once per level a stuck menu chain may have (board, menu, submenu, nested).
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("mouseup"), QStringLiteral("3"),
                       QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape"), QStringLiteral("Escape"),
                       QStringLiteral("Escape")});
    finish();
}

void XInputScript::finish()
{
    poll.stop();
    finished = true;
}

XInputScript::Step opening(XInputScript::Step step)
{
    step.timeoutMs = kDialogOpensMs;
    return step;
}

void runXInputScript(const QList<XInputScript::Step> &steps)
{
    // Each step ends the script when it takes longer than its own time: the whole script
    // ends within their sum (and the time xdotool takes for each command).
    int limitMs = 0;
    for (const XInputScript::Step &step : steps)
        limitMs += step.timeoutMs + 10000;
    XInputScript script;
    script.start(steps);
    QTRY_VERIFY_WITH_TIMEOUT(script.finished, std::max(limitMs, 120000));
    QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
}

QStringList xdoMoveTo(QPoint global)
{
    return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

QStringList xdoClickAt(QPoint global, int button)
{
    return xdoMoveTo(global) + QStringList{QStringLiteral("click"), QString::number(button)};
}

QStringList xdoKey(const QString &keys)
{
    return {QStringLiteral("key"), keys};
}

bool xdotoolAvailable()
{
    if (QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0)
        return true;
    qWarning("xdotool is needed to send real X input");
    return false;
}

} // namespace corvana::test
