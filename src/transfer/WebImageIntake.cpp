/*
 * Finds web images in clipboard or drag data and prepares or runs their download. extractImageUrl
 * tries the formats that may hold an address, and each candidate has to pass isWebUrl.
 * webImageSource joins that address with the image bytes the data carries itself, so a caller has
 * both to choose from. The curl helpers give the asynchronous fetcher and fetchUrlBlocking the
 * same protocols, size limit and headers.
 */
#include "transfer/WebImageIntake.h"

#include "platform/RegularFile.h"
#include "transfer/DecodeBudget.h"

#include <QDeadlineTimer>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

namespace {

// How long fetchUrlBlocking waits for curl (ms), and the time curl itself is given (s).
constexpr int kBlockingWaitMs = 12000;
// Shorter than the 12 s wait, so a slow curl normally gives up by itself before it has to be
// killed.
constexpr char kBlockingMaxTime[] = "10";

QString textOf(const QMimeData *data, const QString &format)
{
    return QString::fromUtf8(data->data(format));
}

} // namespace

const QStringList &imageMimeTypes()
{
    static const QStringList types = {
        QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/bmp"), QStringLiteral("image/x-icon"),
    };
    return types;
}

QString webUserAgent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/124.0.0.0 Safari/537.36");
}

bool isWebUrl(const QString &s)
{
    // Told apart before the address is parsed: a pasted text of megabytes, or a list of
    // a hundred thousand file addresses, is no web address and costs no parse.
    if (s.isEmpty() || s.size() > kMaxWebUrlChars)
        return false;
    // A view, so trimming copies nothing.
    const QStringView start = QStringView(s).trimmed();
    if (!start.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return false;
    const QUrl url(s, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    // The prefix test above also lets through words such as "httpfoo"; the parsed scheme settles
    // it. QUrl gives the scheme in lower case, so "HTTPS" passes too.
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Only the scheme and host are kept: the path, the query and a port are left out.
QString webReferer(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    return parsed.scheme() + QStringLiteral("://") + parsed.host() + QLatin1Char('/');
}

QString curlUrlArgument(const QString &url)
{
    // The encoded form is plain ASCII, so Latin-1 loses nothing; a space in the path goes out as
    // "%20".
    return QString::fromLatin1(QUrl(url, QUrl::TolerantMode).toEncoded());
}

qint64 webBodyLimit()
{
    return DecodeBudget::defaultLimit() / 2;
}

QStringList curlSafetyArguments(qint64 maxBytes)
{
    // "-g" makes curl take brackets and braces in an address literally instead of expanding them
    // as patterns. The protocol list is given a second time for redirects, which both downloads
    // follow. A server need not state a length, so the callers count the bytes they read as well.
    return {QStringLiteral("-g"),
            QStringLiteral("--proto"),
            QStringLiteral("=http,https"),
            QStringLiteral("--proto-redir"),
            QStringLiteral("=http,https"),
            QStringLiteral("--max-filesize"),
            QString::number(maxBytes)};
}

QString decodeHtmlEntities(QString text)
{
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#34;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&#38;"), QLatin1String("&"));
    text.replace(QLatin1String("&#x26;"), QLatin1String("&"));
    // Comes after "&lt;" and its like, so that text escaped twice loses one layer only: "&amp;lt;"
    // becomes "&lt;" and not "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

namespace {

// The img src web addresses of the HTML in document order, at most `limit` of them (all
// for a negative limit).
QStringList imgSrcUrls(const QString &html, qsizetype limit)
{
    static const QRegularExpression imgSrc(QStringLiteral("<img[^>]+src=[\"']([^\"']+)[\"']"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList urls;
    QRegularExpressionMatchIterator it = imgSrc.globalMatch(html);
    // The limit counts accepted addresses, not matches. With a limit of 1, a first image with an
    // embedded "data:" source is passed over and the second image's web address is returned.
    while (it.hasNext() && (limit < 0 || urls.size() < limit)) {
        const QString url = decodeHtmlEntities(it.next().captured(1));
        if (isWebUrl(url))
            urls.append(url);
    }
    return urls;
}

} // namespace

QStringList extractImgSrcUrls(const QString &html)
{
    return imgSrcUrls(html, -1);
}

// The first format that yields a web address wins. One that is present without such an address
// falls through to the next, so a drag with the plain text "A cat" still gets its address from the
// URI list. Empty when none has one.
QString extractImageUrl(const QMimeData *data)
{
    if (!data)
        return QString();
    const QString mozUrl = QStringLiteral("text/x-moz-url");
    if (data->hasFormat(mozUrl)) {
        // UTF-16 in the machine's byte order: the address, a newline, the page title.
        const QByteArray bytes = data->data(mozUrl);
        // The size is in bytes and the text in 16-bit units: 7 bytes give 3 units, and the odd
        // byte is dropped.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                                                bytes.size() / qsizetype(sizeof(char16_t)));
        const QString url = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (isWebUrl(url))
            return url;
    }
    const QString html = QStringLiteral("text/html");
    if (data->hasFormat(html)) {
        // Only the first counts: a page of thousands of images is not walked through.
        const QStringList urls = imgSrcUrls(textOf(data, html), 1);
        if (!urls.isEmpty())
            return urls.first();
    }
    if (data->hasFormat(QStringLiteral("text/plain"))) {
        // A text longer than any address is not copied to be trimmed.
        const QString text = data->text();
        const QString url = text.size() <= kMaxWebUrlChars ? text.trimmed() : QString();
        if (isWebUrl(url))
            return url;
    }
    const QString uriList = QStringLiteral("text/uri-list");
    if (data->hasFormat(uriList)) {
        const QStringList lines = textOf(data, uriList).trimmed().split(QLatin1Char('\n'));
        for (const QString &rawLine : lines) {
            // Lines of a URI list end in a carriage return and a newline; trimming removes the
            // return that the split leaves. Lines starting with "#" are comments in this format.
            const QString line = rawLine.trimmed();
            if (line.startsWith(QLatin1Char('#')))
                continue;
            if (isWebUrl(line))
                return line;
        }
    }
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile() && isWebUrl(url.toString()))
            return url.toString();
    }
    return QString();
}

bool mimeHasWebImage(const QMimeData *data)
{
    if (!data)
        return false;
    // A web address is enough. Whether it leads to an image is not checked, so a link to an
    // ordinary page gives true as well.
    if (!extractImageUrl(data).isEmpty())
        return true;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile() && isWebUrl(url.toString()))
            return true;
    }
    for (const QString &type : imageMimeTypes()) {
        if (data->hasFormat(type))
            return true;
    }
    return false;
}

WebMimeSource webImageSource(const QMimeData *data)
{
    WebMimeSource web;
    if (!data)
        return web;
    web.address = extractImageUrl(data);
    web.label = web.address;
    const QList<QUrl> urls = data->urls();
    bool recognised = false;
    // Only the first address is looked at for a local file, which is read up to the decode budget.
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        const QString path = urls.first().toLocalFile();
        QByteArray bytes;
        if (readRegularFile(path, DecodeBudget::defaultLimit(), &bytes) == RegularFileRead::Ok && !bytes.isEmpty()) {
            // take keeps the bytes even when it returns false, so a file no reader recognises
            // stays first in the source and the image formats are added after it. The type is
            // empty because a file comes without one.
            recognised = web.source.take(QString(), bytes);
            if (web.label.isEmpty())
                web.label = path;
        }
    }
    // Stops at the first recognised format: if the PNG bytes are not recognised but the JPEG bytes
    // are, both are held and GIF is not asked for.
    for (const QString &type : imageMimeTypes()) {
        if (recognised)
            break;
        if (data->hasFormat(type))
            recognised = web.source.take(type, data->data(type));
    }
    // The label is the address, else the file's path, else this text; it stays empty only when
    // nothing was found.
    if (web.label.isEmpty() && !web.source.isEmpty())
        web.label = QStringLiteral("(web image)");
    return web;
}

// Blocks the calling thread until curl ends or the time is up. Every failure gives the same empty
// array: an address that is not a web one, a curl that does not start, a timeout, an HTTP error or
// a body over the limit.
QByteArray fetchUrlBlocking(const QString &url)
{
    if (!isWebUrl(url))
        return QByteArray();
    const qint64 limit = webBodyLimit();
    QProcess process;
    // Only standard output is the body; curl's messages are dropped.
    process.setStandardErrorFile(QProcess::nullDevice());
    // "-f": an HTTP error ends curl with a failure instead of handing over the error page
    // as if it were the image.
    QStringList arguments = {QStringLiteral("-sL"), QStringLiteral("-f")};
    arguments += curlSafetyArguments(limit);
    arguments += {QStringLiteral("--max-time"), QString::fromLatin1(kBlockingMaxTime), QStringLiteral("-A"),
                  webUserAgent(), QStringLiteral("-e"), webReferer(url), curlUrlArgument(url)};
    process.start(QString::fromLatin1(kDownloadProgram), arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kBlockingWaitMs))
        return QByteArray();
    // Starts counting only once curl runs, so the wait for the start comes on top of these 12 s.
    QDeadlineTimer deadline(kBlockingWaitMs);
    QByteArray body;
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Each round waits only for the time left, so a server that sends a few bytes now and then
        // cannot stretch the total.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        body += process.readAllStandardOutput();
        // Reading stops at the budget: a body larger than it is never kept whole.
        if (body.size() > limit) {
            process.kill();
            process.waitForFinished(200);
            return QByteArray();
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(200);
        return QByteArray();
    }
    // Takes what arrived between the last read and the end of curl. The loop has not measured
    // these bytes, so the size is tested once more below.
    body += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || body.size() > limit)
        return QByteArray();
    return body;
}
