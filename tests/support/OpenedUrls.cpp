/*
 * Registers itself as the http and https handler, so QDesktopServices::openUrl calls open() here
 * until the destructor unregisters both schemes.
 */
#include "OpenedUrls.h"

#include <QDesktopServices>
#include <QUrl>

namespace corvana::test {

OpenedUrls::OpenedUrls()
{
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

OpenedUrls::~OpenedUrls()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void OpenedUrls::open(const QUrl &url)
{
    urls.append(url.toString());
}

} // namespace corvana::test
