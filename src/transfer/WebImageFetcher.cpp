#include "transfer/WebImageFetcher.h"

#include "transfer/DecodeBudget.h"
#include "transfer/WebImageIntake.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

// curl's exit code for a body larger than --max-filesize.
constexpr int kCurlFileSizeExceeded = 63;
// How long the destructor waits for a killed curl to end (ms).
constexpr int kKillWaitMs = 200;

} // namespace

WebImageFetcher::WebImageFetcher(QObject *parent)
    : QObject(parent)
{
}

WebImageFetcher::~WebImageFetcher()
{
    if (process && process->state() != QProcess::NotRunning) {
        done = true;
        process->disconnect(this);
        process->kill();
        process->waitForFinished(kKillWaitMs);
    }
}

void WebImageFetcher::fetch(const QString &address)
{
    url = address;
    limitBytes = webBodyLimit();
    process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardError, this, &WebImageFetcher::onStandardError);
    connect(process, &QProcess::readyReadStandardOutput, this, &WebImageFetcher::onStandardOutput);
    connect(process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, int(status)); });
    connect(process, &QProcess::errorOccurred, this, &WebImageFetcher::onError);

    QStringList arguments = {QStringLiteral("-#"), QStringLiteral("-f"), QStringLiteral("-L")};
    arguments += curlSafetyArguments(limitBytes);
    arguments += {QStringLiteral("--max-time"), QString::fromLatin1(kWebFetchMaxTime), QStringLiteral("-A"),
                  webUserAgent(), QStringLiteral("-e"), webReferer(url), curlUrlArgument(url)};
    process->start(QString::fromLatin1(kDownloadProgram), arguments, QIODevice::ReadWrite);
}

void WebImageFetcher::cancel()
{
    done = true;
    if (process && process->state() != QProcess::NotRunning)
        process->kill();
}

void WebImageFetcher::onStandardError()
{
    if (done)
        return;
    // The progress bar of "-#" redraws itself with carriage returns; the newest number
    // followed by a percent sign is the present state.
    static const QRegularExpression percent(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)%"));
    const QString text = QString::fromLatin1(process->readAllStandardError());
    QRegularExpressionMatch last;
    QRegularExpressionMatchIterator it = percent.globalMatch(text);
    while (it.hasNext())
        last = it.next();
    if (!last.hasMatch())
        return;
    const int p = int(last.captured(1).toDouble());
    if (p >= 0 && p != lastPercent) {
        lastPercent = p;
        emit progress(qBound(0, p, 100));
    }
}

void WebImageFetcher::onStandardOutput()
{
    if (done)
        return;
    body += process->readAllStandardOutput();
    // The body is held whole until curl ends: it is never let grow past the budget.
    if (body.size() > limitBytes) {
        overBudget = true;
        body.clear();
        process->kill();
        fail(tr("image too large"));
    }
}

void WebImageFetcher::onFinished(int exitCode, int exitStatus)
{
    if (done)
        return;
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        if (exitStatus == QProcess::NormalExit && exitCode == kCurlFileSizeExceeded) {
            overBudget = true;
            fail(tr("image too large"));
            return;
        }
        fail(tr("network error"));
        return;
    }
    onStandardOutput();
    if (done)
        return;
    if (body.isEmpty()) {
        fail(tr("empty response"));
        return;
    }
    done = true;
    const QByteArray result = std::exchange(body, QByteArray());
    emit finished(result);
}

void WebImageFetcher::onError()
{
    if (done)
        return;
    fail(tr("download tool unavailable"));
}

void WebImageFetcher::fail(const QString &reason)
{
    done = true;
    emit failed(reason);
}
