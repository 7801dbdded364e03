/*
 * Downloads one web image through a curl process and turns the process's events into progress,
 * finished and failed signals. Standard output collects in `body` under the byte limit, while
 * standard error is searched for percentages. The handlers share `done`: whichever ending comes
 * first sets it, and the handlers that run later return at once. Nothing clears it again, so an
 * object serves a single download.
 */
#include "transfer/WebImageFetcher.h"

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
        // Disconnected before the kill, so that the signals of the dying process do not reach an
        // object that is being destroyed.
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
    // Kept apart so that the text of the progress bar never mixes with the image bytes.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardError, this, &WebImageFetcher::onStandardError);
    connect(process, &QProcess::readyReadStandardOutput, this, &WebImageFetcher::onStandardOutput);
    connect(process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, int(status)); });
    connect(process, &QProcess::errorOccurred, this, &WebImageFetcher::onError);

    // "-#" makes curl write the bar that onStandardError reads; "-L" follows redirects, which
    // curlSafetyArguments holds to http and https.
    QStringList arguments = {QStringLiteral("-#"), QStringLiteral("-f"), QStringLiteral("-L")};
    arguments += curlSafetyArguments(limitBytes);
    arguments += {QStringLiteral("--max-time"), QString::fromLatin1(kWebFetchMaxTime), QStringLiteral("-A"),
                  webUserAgent(), QStringLiteral("-e"), webReferer(url), curlUrlArgument(url)};
    process->start(QString::fromLatin1(kDownloadProgram), arguments, QIODevice::ReadWrite);
}

void WebImageFetcher::cancel()
{
    // Set before the kill, whose error and finish signals would otherwise be reported as a
    // failure.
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
    // Cut to a whole number, so "12.3%" followed by "12.9%" signals 12 once.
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
    // The body is held whole until curl ends, read straight into its buffer: the buffer
    // grows by doubling but never past one byte over the limit, and that byte, once
    // filled, ends the download.
    for (qint64 available = process->bytesAvailable(); available > 0; available = process->bytesAvailable()) {
        // With a limit of 100, 90 bytes held and 50 waiting, 11 are read: the body reaches 101 and
        // is refused, while one of exactly 100 passes.
        const qint64 want = qMin(available, limitBytes + 1 - body.size());
        const qint64 needed = body.size() + want;
        if (needed > body.capacity())
            body.reserve(qMin(limitBytes + 1, qMax(needed, 2 * body.capacity())));
        const qint64 start = body.size();
        body.resize(needed);
        const qint64 got = process->read(body.data() + start, want);
        // A read may bring less than asked, or -1 on an error; the unfilled tail is cut off again.
        body.resize(start + qMax<qint64>(0, got));
        if (body.size() > limitBytes) {
            overBudget = true;
            body = QByteArray();
            process->kill();
            fail(tr("image too large"));
            return;
        }
        if (got <= 0)
            return;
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
    // Output may still be waiting when curl ends. Reading it can pass the limit and fail the
    // download, hence the second look at `done`.
    onStandardOutput();
    if (done)
        return;
    if (body.isEmpty()) {
        fail(tr("empty response"));
        return;
    }
    done = true;
    // Moved out before the signal, so the object no longer holds the bytes while receivers run.
    const QByteArray result = std::exchange(body, QByteArray());
    emit finished(result);
}

void WebImageFetcher::onError()
{
    if (done)
        return;
    // A curl that cannot be started emits an error but no finish, so this is the only ending such
    // a download has.
    fail(tr("download tool unavailable"));
}

void WebImageFetcher::fail(const QString &reason)
{
    done = true;
    emit failed(reason);
}
