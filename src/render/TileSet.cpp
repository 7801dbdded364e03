#include "render/TileSet.h"

#include "items/MovableImageItem.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"

#include <algorithm>

QRhiTexture *createRgbaTexture(QRhi *rhi, QSize size, int maxTextureSize)
{
    if (!rhi || size.isEmpty())
        return nullptr;
    if (maxTextureSize > 0 && (size.width() > maxTextureSize || size.height() > maxTextureSize))
        return nullptr;
    QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, size, 1);
    if (!checkRhiCreate(texture->create(), "item texture")) {
        delete texture;
        return nullptr;
    }
    return texture;
}

int itemMipLevelCount(MovableImageItem *item)
{
    if (item->mipLevels.empty())
        item->buildMipsSync();
    return std::max(1, int(item->mipLevels.size()));
}

int mipLevelForScale(MovableImageItem *item, double scale)
{
    const int last = itemMipLevelCount(item) - 1;
    int level = 0;
    double reach = 0.5; // the scale level + 1 stops serving
    while (level < last && scale <= reach) {
        ++level;
        reach *= 0.5;
    }
    return level;
}

QSize levelSize(QSize full, int n)
{
    int w = full.width();
    int h = full.height();
    for (int i = 0; i < n; ++i) {
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    return QSize(w, h);
}

int itemFirstResidentLevel(const MovableImageItem *item)
{
    return item->cold ? item->firstResidentLevel : 0;
}

DrawLevel chooseDrawLevel(MovableImageItem *item, double wantedScale, int maxTextureSize, bool cropPreviewItem)
{
    DrawLevel choice;
    choice.ideal = mipLevelForScale(item, wantedScale);
    choice.drawn = choice.ideal;
    if (maxTextureSize > 0) {
        const bool huge = item->fullSize.width() > 16384 || item->fullSize.height() > 16384;
        const int last = itemMipLevelCount(item) - 1;
        while (choice.drawn < last) {
            const QSize size = levelSize(item->fullSize, choice.drawn);
            const bool fits = size.width() <= maxTextureSize && size.height() <= maxTextureSize
                && (!huge || qint64(size.width()) * size.height() * 4 <= 0x8000000);
            if (fits)
                break;
            ++choice.drawn;
        }
    }
    choice.tiled = choice.ideal < choice.drawn && !cropPreviewItem;
    return choice;
}
