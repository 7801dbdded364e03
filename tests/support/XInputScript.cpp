#include "XInputScript.h"

#include <QDebug>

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
