// What web browsers hand over when an image is dragged or copied out of a page: the
// image's bytes, a temporary local file, its address in one of several text formats, or
// HTML with an img tag. These functions find the address and any usable image in such
// data, and fetch an address with the external `curl` program (the program itself opens
// no network connection). Free functions of the GUI thread; no item or widget.
#pragma once

#include "transfer/MimeImage.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

class QMimeData;

// The image formats taken from dropped or pasted data, in the order they are tried:
// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/x-icon".
const QStringList &imageMimeTypes();

// The program every download runs, found through the search path.
inline constexpr char kDownloadProgram[] = "curl";
// Longest time, in seconds, curl may take for an asynchronous download.
inline constexpr char kWebFetchMaxTime[] = "60";
// The browser user agent sent with every download (some servers refuse other agents).
QString webUserAgent();

// s is not empty, parses as a URL in tolerant mode, its scheme is "http" or "https" and
// it has a host.
bool isWebUrl(const QString &s);
// "scheme://host/" of the address (no port, no path): the referer sent with a download.
QString webReferer(const QString &url);

// The address curl is given: the URL fully encoded, so that it starts with its scheme
// and holds no blank or other character curl could take for something else.
QString curlUrlArgument(const QString &url);
// The largest body a download keeps: half the decode budget. The body stays in memory
// while it decodes, and the pixels of an image take at least as many bytes as the file
// that stores them (no accepted format spends more than the 4 bytes a pixel that it
// decodes to), so a larger body could never be decoded within the budget beside itself.
qint64 webBodyLimit();

// The arguments every download starts with, for a body of at most `maxBytes`: no URL
// globbing, http and https only (also for redirects, so no redirect reaches a local
// file), fail on HTTP errors, follow redirects.
QStringList curlSafetyArguments(qint64 maxBytes);

// The address of a web image in the data, first hit wins: "text/x-moz-url" (UTF-16,
// first line), the first img src of "text/html", "text/plain", "text/uri-list" (first web
// address, comments skipped), then the first URL that is not a local file. Empty when
// none.
QString extractImageUrl(const QMimeData *data);
// The longest text taken for a web address (browsers stop near 2 MB too).
inline constexpr qsizetype kMaxWebUrlChars = 2 * 1024 * 1024;
// Every img src of the HTML that is a web address after decodeHtmlEntities, in document
// order (single or double quotes; relative paths are ignored).
QStringList extractImgSrcUrls(const QString &html);
// Replaces only "&quot;", "&#34;", "&#39;", "&lt;", "&gt;", "&#38;", "&#x26;", "&amp;".
QString decodeHtmlEntities(QString text);
// The data names a web address, carries a non-local URL that is one, or has one of
// imageMimeTypes.
bool mimeHasWebImage(const QMimeData *data);

// The image the data itself carries, taken on the GUI thread for a worker to decode
// (readMimeImageSource), with the label its item gets as source path and the address to
// download when none of it gives an image.
struct WebMimeSource
{
    // The bytes of a local file named by the data's first URL (a regular file within the
    // decode budget only), then those of each of imageMimeTypes the data has, in that
    // order, up to the first a reader recognises (MimeImageSource::take).
    MimeImageSource source;
    QString address; // extractImageUrl: empty when the data names none
    QString label;   // the address when there is one, else the local path or "(web image)"
};
WebMimeSource webImageSource(const QMimeData *data);

// Runs curl on the address and waits (without the event loop) up to 12 s for it; the
// body, or empty on any failure: not finished in time, an error exit, or a body above
// webBodyLimit (reading stops there).
QByteArray fetchUrlBlocking(const QString &url);
