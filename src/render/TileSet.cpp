#include "render/TileSet.h"

#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"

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
