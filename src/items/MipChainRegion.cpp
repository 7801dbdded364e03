#include "items/MipChainRegion.h"

#include <QRgb>
#include <QSysInfo>

bool updateMipChainRegion(MipChain &chain, const QImage &full, const QList<QRect> &changed)
{
    if (full.isNull() || full.format() != QImage::Format_RGBA8888 || QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return false;
    if (int(chain.size()) != mipLevelCount(full.size()))
        return false;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].size() != mipLevelSize(full.size(), int(i)) || chain[i].format() != QImage::Format_RGBA8888)
            return false;
    }
    chain[0] = full;
    QList<QRect> region;
    region.reserve(changed.size());
    for (const QRect &r : changed) {
        const QRect inside = r.intersected(full.rect());
        if (!inside.isEmpty())
            region.append(inside);
    }
    for (size_t i = 1; i < chain.size(); ++i) {
        const QImage &parent = chain[i - 1];
        QImage &level = chain[i];
        const bool exactHalf = parent.width() == 2 * level.width() && parent.height() == 2 * level.height();
        if (!exactHalf) {
            // An odd side: this level and the rest are built from the parent as a new
            // chain would build them.
            if (qMax(level.width(), level.height()) > kMaxRebuiltSide)
                return false;
            MipChain rest = buildMipChain(parent);
            if (rest.size() != chain.size() - (i - 1))
                return false;
            for (size_t j = 1; j < rest.size(); ++j)
                chain[i - 1 + j] = std::move(rest[j]);
            return true;
        }
        // Overlapping rectangles recompute a few pixels twice, which costs less than
        // merging them.
        QList<QRect> next;
        next.reserve(region.size());
        for (const QRect &r : std::as_const(region)) {
            const QRect covered = QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2))
                                      .intersected(level.rect());
            if (!covered.isEmpty() && (next.isEmpty() || !next.back().contains(covered)))
                next.append(covered);
        }
        // Storage shared with someone else is copied by the first write.
        for (const QRect &r : std::as_const(next))
            halveRectByBox(parent, level, r);
        region = std::move(next);
    }
    return true;
}
