// While it lives: the web addresses (http and https) that QDesktopServices::openUrl would
// have opened in a browser, in the order they came.
#pragma once

#include <QObject>
#include <QStringList>

class QUrl;

namespace corvana::test {

class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    OpenedUrls();
    ~OpenedUrls() override;
    QStringList urls;
public slots:
    void open(const QUrl &url);
};

} // namespace corvana::test
