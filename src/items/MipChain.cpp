#include "items/MipChain.h"

Q_LOGGING_CATEGORY(lcCropPerf, "corvana.cropperf", QtInfoMsg)

namespace {

// The chain stops at a level whose shorter side is at most 128 px, as long as the longer
// side also fits the 16384 px texture limit; a long thin image keeps halving until it does.
constexpr int kSmallSide = 128;
constexpr int kMaxSide = 16384;

bool isLastLevel(QSize s)
{
    return (s.width() <= kSmallSide || s.height() <= kSmallSide) && qMax(s.width(), s.height()) <= kMaxSide;
}

QSize halved(QSize s)
{
    return QSize(qMax(s.width() / 2, 1), qMax(s.height() / 2, 1));
}

} // namespace

MipChain buildMipChain(const QImage &image)
{
    MipChain chain;
    if (image.isNull())
        return chain;
    chain.push_back(image.format() == QImage::Format_RGBA8888 ? image
                                                               : image.convertToFormat(QImage::Format_RGBA8888));
    for (;;) {
        const QImage &last = chain.back();
        if (isLastLevel(last.size()))
            break;
        const QSize next = halved(last.size());
        if (next == last.size())
            break;
        QImage level = last.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (level.format() != QImage::Format_RGBA8888)
            level = level.convertToFormat(QImage::Format_RGBA8888);
        if (level.isNull()) // allocation failed: a shorter chain is still a usable chain
            break;
        chain.push_back(std::move(level));
    }
    return chain;
}

int mipLevelCount(QSize size)
{
    if (size.isEmpty())
        return 0;
    int count = 1;
    for (QSize s = size; !isLastLevel(s); ++count) {
        const QSize next = halved(s);
        if (next == s)
            break;
        s = next;
    }
    return count;
}

QSize mipLevelSize(QSize size, int level)
{
    if (level < 0 || level >= mipLevelCount(size))
        return QSize();
    QSize s = size;
    for (int i = 0; i < level; ++i)
        s = halved(s);
    return s;
}

int mipLevelForFloor(QSize size, int floor)
{
    const int count = mipLevelCount(size);
    if (count == 0)
        return -1;
    QSize s = size;
    for (int level = 0; level < count; ++level) {
        if (qMax(s.width(), s.height()) <= floor)
            return level;
        s = halved(s);
    }
    return count - 1;
}

const QImage &nullMipImage()
{
    static const QImage null;
    return null;
}
