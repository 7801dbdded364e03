/*
 * Runs a project load to its end through either loader and measures what the canvas then holds. A
 * progressive load finishes only while events are processed, so it is waited for here, and the
 * pixel count goes by buffer address.
 */
#include "BoardLoading.h"

#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"

#include <QDeadlineTimer>
#include <QGraphicsScene>
#include <QSet>
#include <QtTest/QtTest>

namespace corvana::test {

bool loadWith(Loader loader, const QString &path, ImageCanvas &canvas, int *decodes)
{
    if (loader == Loader::Blocking)
        return CrvFormat::load(path, &canvas, {});
    if (!openProgressive(path, &canvas))
        return false;
    // Read before the wait, because the canvas no longer has a session once the load ends. The
    // blocking loader leaves *decodes untouched.
    if (decodes && canvas.loadSession)
        *decodes = canvas.loadSession->decodeCount();
    QDeadlineTimer deadline(60000);
    while (canvas.loadSession && !deadline.hasExpired())
        QTest::qWait(5);
    return !canvas.loadSession;
}

void addBothLoaderRows()
{
    QTest::addColumn<int>("loader");
    QTest::newRow("blocking") << int(Loader::Blocking);
    QTest::newRow("progressive") << int(Loader::Progressive);
}

std::vector<MovableImageItem *> boardImages(ImageCanvas &canvas)
{
    return boardItemsOf<MovableImageItem>(canvas);
}

qint64 heldPixelBytes(ImageCanvas &canvas)
{
    // QImage copies share one buffer until written to, so equal constBits() addresses mean shared
    // pixels, which are added once.
    QSet<const uchar *> seen;
    qint64 bytes = 0;
    const auto count = [&](const QImage &image) {
        if (!image.isNull() && !seen.contains(image.constBits())) {
            seen.insert(image.constBits());
            bytes += image.sizeInBytes();
        }
    };
    for (MovableImageItem *image : boardImages(canvas)) {
        count(image->pixels);
        for (const QImage &level : image->mipLevels)
            count(level);
    }
    return bytes;
}

SourceCacheSwitch::SourceCacheSwitch(bool on)
{
    qputenv("CORVANA_SOURCE_CACHE", on ? "1" : "0");
}

SourceCacheSwitch::~SourceCacheSwitch()
{
    qunsetenv("CORVANA_SOURCE_CACHE");
}

ShownCanvas::ShownCanvas()
{
    resize(800, 600);
    show();
    QVERIFY(QTest::qWaitForWindowExposed(this));
}

} // namespace corvana::test
