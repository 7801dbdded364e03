// One asynchronous download of a web image by the external `curl` program: the body comes
// from curl's standard output, the percentages from its standard error. Signals exactly
// one result (finished or failed) unless cancelled first; all on the GUI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QProcess;

class WebImageFetcher : public QObject
{
    Q_OBJECT
public:
    explicit WebImageFetcher(QObject *parent = nullptr);
    // Kills a running curl (waiting at most 200 ms for it to end).
    ~WebImageFetcher() override;

    // Starts curl on the address. A body above webBodyLimit is refused: curl is told the
    // limit and refuses a stated length above it at once, and reading stops (curl killed,
    // the bytes read dropped) once the body passes it, so no more than the limit is ever
    // held.
    void fetch(const QString &url);
    // Nothing is signalled afterwards; a running curl is killed.
    void cancel();

    QString address() const { return url; }
    // The download failed because its body is larger than limit().
    bool exceededBudget() const { return overBudget; }
    // The most body bytes the download takes (set by fetch).
    qint64 limit() const { return limitBytes; }

signals:
    void progress(int percent);
    void finished(const QByteArray &body);
    void failed(const QString &reason);

private:
    void onStandardError();
    void onStandardOutput();
    void onFinished(int exitCode, int exitStatus);
    void onError();
    void fail(const QString &reason);

    QProcess *process = nullptr;
    QString url;
    bool done = false;
    int lastPercent = -1;
    QByteArray body;
    qint64 limitBytes = 0;
    bool overBudget = false;
};
