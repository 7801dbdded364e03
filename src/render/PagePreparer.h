// Blank atlas page textures made ahead of need on worker threads.
//
// A new texture costs its driver a fill of every texel: a software GL driver zero-fills
// the texture's storage in process memory, about 3 ms per MB where memory is first
// touched slowly, so a 4096 x 4096 page takes a quarter of a second. Made inside a
// frame, that is a frozen window. Here a few workers, each with an OpenGL context of
// its own that shares its objects with the viewport's, make RGBA8 pages of the side
// asked for (immutable storage without data, then glFinish, so the texture is complete
// before another context uses it) and keep them ready; the frame takes a ready page's
// texture name and wraps it (QRhiTexture::createFrom), which costs nothing. Tile
// textures of large images (any width and height, with the full mip chain) and the
// single-level textures of large item levels are made the same way, after the pages
// wanted.
//
// Threads: made, asked and emptied on the GUI thread; the workers touch only GL and
// the list below. A texture name that was taken belongs to the taker, who deletes it
// with a context of the same share group current. Names still ready when the preparer
// goes are deleted by the workers.
#pragma once

#include <QSize>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;

class PagePreparer
{
public:
    struct Page
    {
        quint32 texture = 0; // GL texture name; 0: none
        int side = 0;
    };

    // Workers whose contexts share with `shareContext` (the QRhi's context; it need not
    // be current). `ready` is called on a worker thread after each page is made. Null
    // when the platform has no threaded OpenGL or a shared context cannot be made:
    // pages are then made where they are needed.
    static std::unique_ptr<PagePreparer> create(QOpenGLContext *shareContext, int workerCount,
                                                std::function<void()> ready);
    PagePreparer(const PagePreparer &) = delete;
    PagePreparer &operator=(const PagePreparer &) = delete;
    // Stops the workers (a page being made is finished first) and deletes the pages
    // that were not taken.
    ~PagePreparer();

    // Keeps `count` pages of `side` ready or being made (pages made for an earlier
    // wish count too, a larger one standing for a smaller one); ready pages beyond
    // `count` are let go, the largest first.
    void want(int count, int side);
    // The same for pages of the sides listed (largest first is the order they are made
    // in): a ready or running page of a listed side counts for one entry of that side;
    // ready pages beyond the list's length are let go, those the list does not name
    // first, the largest first.
    void want(std::vector<int> sides);
    // A ready page: the smallest of at least `side`, else the largest there is; a null
    // page when none is ready. The page taken leaves the wish (one entry of its side,
    // else the largest smaller one): nothing is made in its place until asked again.
    Page take(int side);
    int readyCount() const;
    // The sides of the pages wished for now, largest first (tests, diagnostics).
    std::vector<int> wantedPages() const;

    // Keeps mip-mapped RGBA8 textures of the sizes listed ready or being made (each
    // ready or running texture of a listed size counts for one entry); ready ones
    // beyond the list are let go.
    void wantTiles(std::vector<QSize> sizes);
    // A ready mip-mapped texture of exactly `size`: its GL name, 0 when none is ready.
    quint32 takeTile(QSize size);
    // The same for single-level RGBA8 textures (the large levels of item textures),
    // made after the pages and before the tile textures.
    void wantTextures(std::vector<QSize> sizes);
    quint32 takeTexture(QSize size);
    // True once a worker could not make a context current (or it lacks immutable
    // texture storage) or could not make a texture: the caller then makes its pages
    // itself.
    bool failed() const;

private:
    struct Shared;
    PagePreparer() = default;
    // One worker's life: makes pages while fewer are ready (or being made) than wanted,
    // deletes the pages let go, sleeps otherwise.
    static void runWorker(const std::shared_ptr<Shared> &s, QOpenGLContext *context, QOffscreenSurface *surface);
    void wantBlanks(std::vector<QSize> sizes, bool mipmapped);
    quint32 takeBlank(QSize size, bool mipmapped);
    std::shared_ptr<Shared> shared;
};
