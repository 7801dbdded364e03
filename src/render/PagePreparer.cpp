#include "render/PagePreparer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// The first entry of `wanted` that nothing in `have` stands for (each entry of `have`
// stands for one wanted entry of its value); `none` when every one is covered.
template<typename T>
T firstUncovered(const std::vector<T> &wanted, std::vector<T> have, T none)
{
    for (const T &value : wanted) {
        const auto found = std::find(have.begin(), have.end(), value);
        if (found == have.end())
            return value;
        have.erase(found);
    }
    return none;
}

// Splits `ready` into the entries the wish names (each named value keeps one entry, in
// order), returned, and the rest, appended to `unnamed`.
template<typename Entry, typename T, typename KeyOf>
std::vector<Entry> keepNamed(const std::vector<Entry> &ready, std::vector<T> named, KeyOf keyOf,
                             std::vector<Entry> *unnamed)
{
    std::vector<Entry> kept;
    for (const Entry &entry : ready) {
        const auto found = std::find(named.begin(), named.end(), keyOf(entry));
        if (found != named.end()) {
            named.erase(found);
            kept.push_back(entry);
        } else {
            unnamed->push_back(entry);
        }
    }
    return kept;
}

} // namespace

struct PagePreparer::Shared
{
    QMutex mutex;
    QWaitCondition wake;
    // Under mutex:
    std::vector<int> wanted;       // sides of the pages wanted, largest first
    std::vector<int> making;       // sides of the pages workers are making now
    std::vector<Page> ready;       // made and not taken
    std::vector<quint32> toDelete; // ready pages let go, deleted by a worker
    // Blank textures of exact sizes: mip-mapped ones for tiles, single-level ones for
    // the large levels of item textures.
    struct Blank
    {
        QSize size;
        bool mipmapped = true;
        friend bool operator==(const Blank &a, const Blank &b)
        {
            return a.size == b.size && a.mipmapped == b.mipmapped;
        }
    };
    std::vector<QSize> tileWish;    // sizes of the tile textures wanted
    std::vector<QSize> textureWish; // sizes of the item textures wanted
    std::vector<Blank> wantedTiles; // both wishes, the item textures first
    std::vector<Blank> makingTiles; // being made now
    struct Tile
    {
        quint32 texture = 0;
        Blank size;
    };
    std::vector<Tile> readyTiles;
    bool stopping = false;
    bool failed = false;
    std::function<void()> readyCallback;

    // Under mutex: while more pages are ready than wanted, lets go of ready pages the
    // wish does not name (each named page stands for one entry), the largest first.
    void letGoUnwanted()
    {
        if (ready.size() <= wanted.size())
            return;
        std::vector<Page> unnamed;
        std::vector<Page> kept = keepNamed(ready, wanted, [](const Page &page) { return page.side; }, &unnamed);
        std::sort(unnamed.begin(), unnamed.end(), [](const Page &a, const Page &b) { return a.side < b.side; });
        while (!unnamed.empty() && kept.size() + unnamed.size() > wanted.size()) {
            toDelete.push_back(unnamed.back().texture);
            unnamed.pop_back();
        }
        kept.insert(kept.end(), unnamed.begin(), unnamed.end());
        ready = std::move(kept);
    }

    // Under mutex: the first wanted side that no ready or running page stands for; 0 when
    // every wanted page is there or on its way. A page stands for a wanted page of its
    // side or, failing one, of the largest smaller side (a page is taken as the smallest
    // that is large enough), so no smaller page is made while a larger one waits unused.
    int missingPage() const
    {
        std::vector<int> have = making;
        for (const Page &page : ready)
            have.push_back(page.side);
        std::sort(have.begin(), have.end());
        for (int side : wanted) {
            auto standIn = std::find(have.begin(), have.end(), side);
            if (standIn == have.end())
                standIn = std::lower_bound(have.begin(), have.end(), side);
            if (standIn == have.end())
                return side;
            have.erase(standIn);
        }
        return 0;
    }

    // Under mutex: the first wanted blank texture that no ready or running one stands
    // for; an empty size when every one is there or on its way.
    Blank missingTile() const
    {
        std::vector<Blank> have = makingTiles;
        for (const Tile &tile : readyTiles)
            have.push_back(tile.size);
        return firstUncovered(wantedTiles, std::move(have), Blank{QSize(), true});
    }

    // Under mutex: the two wishes as one list, then the ready ones beyond it let go.
    void combineWishes()
    {
        wantedTiles.clear();
        for (const QSize &size : textureWish)
            wantedTiles.push_back({size, false});
        for (const QSize &size : tileWish)
            wantedTiles.push_back({size, true});
        letGoUnwantedTiles();
    }

    // Under mutex: ready tile textures beyond the wish (unnamed ones first) are let go.
    void letGoUnwantedTiles()
    {
        std::vector<Tile> unnamed;
        readyTiles = keepNamed(readyTiles, wantedTiles, [](const Tile &tile) { return tile.size; }, &unnamed);
        for (const Tile &tile : unnamed)
            toDelete.push_back(tile.texture);
    }

    // GUI thread only: made there, deleted there after the workers are joined.
    std::vector<QThread *> threads;
    std::vector<QOffscreenSurface *> surfaces;
};

namespace {

// Immutable storage (glTexStorage2D) is needed: Mesa holds its share group's texture
// lock while glTexImage2D fills the new storage, so every texture call of the GUI
// thread (uploads into other pages included) would wait for the whole fill; texture
// storage is allocated and filled outside that lock.
bool hasTextureStorage(const QOpenGLContext *context)
{
    const QSurfaceFormat format = context->format();
    if (context->isOpenGLES())
        return format.majorVersion() >= 3;
    return format.version() >= qMakePair(4, 2) || context->hasExtension("GL_ARB_texture_storage");
}

// An RGBA8 texture of width x height texels with `levels` mip levels. The QRhi sets its sampler's values
// when it first binds the texture. glFinish makes the texture complete before a context
// of the share group uses it. 0 on failure.
quint32 makeTexture(QOpenGLExtraFunctions *f, int width, int height, int levels)
{
    while (f->glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    f->glGenTextures(1, &name);
    if (!name)
        return 0;
    f->glBindTexture(GL_TEXTURE_2D, name);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, width, height);
    const bool ok = f->glGetError() == GL_NO_ERROR;
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (!ok) {
        f->glDeleteTextures(1, &name);
        return 0;
    }
    f->glFinish();
    return name;
}

void deleteNames(QOpenGLExtraFunctions *f, const std::vector<quint32> &names)
{
    for (quint32 name : names) {
        const GLuint id = name;
        f->glDeleteTextures(1, &id);
    }
}

} // namespace

std::unique_ptr<PagePreparer> PagePreparer::create(QOpenGLContext *shareContext, int workerCount,
                                                   std::function<void()> ready)
{
    if (!shareContext || !shareContext->isValid() || workerCount < 1 || !QOpenGLContext::supportsThreadedOpenGL())
        return nullptr;
    std::unique_ptr<PagePreparer> preparer(new PagePreparer);
    preparer->shared = std::make_shared<Shared>();
    Shared &s = *preparer->shared;
    s.readyCallback = std::move(ready);
    for (int i = 0; i < workerCount; ++i) {
        auto *surface = new QOffscreenSurface(shareContext->screen());
        surface->setFormat(shareContext->format());
        surface->create();
        auto *context = new QOpenGLContext;
        context->setFormat(shareContext->format());
        context->setScreen(shareContext->screen());
        context->setShareContext(shareContext);
        // shareContext() is null after create() when the platform could not share.
        if (!surface->isValid() || !context->create() || !context->shareContext()) {
            delete context;
            delete surface;
            break;
        }
        QThread *thread = QThread::create([shared = preparer->shared, context, surface] {
            runWorker(shared, context, surface);
        });
        thread->setObjectName(QStringLiteral("atlas pages"));
        context->moveToThread(thread);
        s.threads.push_back(thread);
        s.surfaces.push_back(surface);
        thread->start(QThread::LowPriority);
    }
    if (s.threads.empty())
        return nullptr;
    return preparer;
}

void PagePreparer::runWorker(const std::shared_ptr<Shared> &s, QOpenGLContext *context, QOffscreenSurface *surface)
{
    const bool current = context->makeCurrent(surface) && hasTextureStorage(context);
    QOpenGLExtraFunctions *f = current ? context->extraFunctions() : nullptr;
    QMutexLocker lock(&s->mutex);
    if (!current) {
        s->failed = true;
        lock.unlock();
        if (s->readyCallback)
            s->readyCallback();
        context->doneCurrent();
        delete context;
        return;
    }
    for (;;) {
        if (!s->toDelete.empty()) {
            const std::vector<quint32> names = std::move(s->toDelete);
            s->toDelete.clear();
            lock.unlock();
            deleteNames(f, names);
            f->glFlush();
            lock.relock();
            continue;
        }
        if (s->stopping)
            break;
        // One texture per turn: a wanted page first, else a wanted tile texture. `made`
        // files a new texture name (under the mutex); `done` ends the making record.
        QSize size;
        int levels = 1;
        std::function<void(quint32)> made;
        std::function<void()> done;
        if (const int side = s->failed ? 0 : s->missingPage(); side > 0) {
            size = QSize(side, side);
            s->making.push_back(side);
            done = [&s, side] { s->making.erase(std::find(s->making.begin(), s->making.end(), side)); };
            made = [&s, side](quint32 name) {
                s->ready.push_back({name, side});
                s->letGoUnwanted();
            };
        } else if (const Shared::Blank tile = s->failed ? Shared::Blank() : s->missingTile();
                   !tile.size.isEmpty()) {
            size = tile.size;
            levels = tile.mipmapped ? int(std::log2(double(std::max(size.width(), size.height())))) + 1 : 1;
            s->makingTiles.push_back(tile);
            done = [&s, tile] { s->makingTiles.erase(std::find(s->makingTiles.begin(), s->makingTiles.end(), tile)); };
            made = [&s, tile](quint32 name) {
                s->readyTiles.push_back({name, tile});
                s->letGoUnwantedTiles();
            };
        }
        if (!size.isEmpty()) {
            lock.unlock();
            const quint32 name = makeTexture(f, size.width(), size.height(), levels);
            lock.relock();
            done();
            if (!name) {
                s->failed = true;
            } else if (s->stopping) {
                s->toDelete.push_back(name);
                continue;
            } else {
                made(name);
            }
            lock.unlock();
            if (s->readyCallback)
                s->readyCallback();
            lock.relock();
            continue;
        }
        s->wake.wait(&s->mutex);
    }
    // Whoever stops last deletes what is left; every worker's context shares the names.
    std::vector<quint32> names = std::move(s->toDelete);
    s->toDelete.clear();
    for (const PagePreparer::Page &page : s->ready)
        names.push_back(page.texture);
    s->ready.clear();
    for (const Shared::Tile &tile : s->readyTiles)
        names.push_back(tile.texture);
    s->readyTiles.clear();
    lock.unlock();
    deleteNames(f, names);
    f->glFinish();
    context->doneCurrent();
    delete context; // lives in this thread
}

PagePreparer::~PagePreparer()
{
    {
        QMutexLocker lock(&shared->mutex);
        shared->stopping = true;
        shared->wake.wakeAll();
    }
    for (QThread *thread : shared->threads) {
        thread->wait();
        delete thread;
    }
    for (QOffscreenSurface *surface : shared->surfaces)
        delete surface;
    shared->threads.clear();
    shared->surfaces.clear();
}

void PagePreparer::want(int count, int side)
{
    want(side > 0 ? std::vector<int>(static_cast<size_t>(std::max(count, 0)), side) : std::vector<int>());
}

void PagePreparer::want(std::vector<int> sides)
{
    sides.erase(std::remove_if(sides.begin(), sides.end(), [](int side) { return side <= 0; }), sides.end());
    std::sort(sides.begin(), sides.end(), std::greater<int>());
    QMutexLocker lock(&shared->mutex);
    if (sides == shared->wanted)
        return; // asked every frame: the workers are woken only by a change
    shared->wanted = std::move(sides);
    shared->letGoUnwanted();
    shared->wake.wakeAll();
}

PagePreparer::Page PagePreparer::take(int side)
{
    QMutexLocker lock(&shared->mutex);
    if (shared->ready.empty())
        return Page();
    // The smallest that is large enough, else the largest.
    auto best = shared->ready.begin();
    for (auto it = shared->ready.begin(); it != shared->ready.end(); ++it) {
        const bool fits = it->side >= side;
        const bool bestFits = best->side >= side;
        if ((fits && (!bestFits || it->side < best->side)) || (!fits && !bestFits && it->side > best->side))
            best = it;
    }
    const Page page = *best;
    shared->ready.erase(best);
    // The page taken no longer stands for an entry of the wish: the one of its side, else
    // the largest smaller one. The taker asks again for what it still needs; a page made
    // again at once for the old wish would be let go when the new one is smaller.
    std::vector<int> &wish = shared->wanted; // largest first
    auto entry = std::find(wish.begin(), wish.end(), page.side);
    if (entry == wish.end())
        entry = std::find_if(wish.begin(), wish.end(), [&page](int wanted) { return wanted < page.side; });
    if (entry != wish.end())
        wish.erase(entry);
    return page;
}

void PagePreparer::wantTiles(std::vector<QSize> sizes)
{
    wantBlanks(std::move(sizes), true);
}

quint32 PagePreparer::takeTile(QSize size)
{
    return takeBlank(size, true);
}

void PagePreparer::wantTextures(std::vector<QSize> sizes)
{
    wantBlanks(std::move(sizes), false);
}

quint32 PagePreparer::takeTexture(QSize size)
{
    return takeBlank(size, false);
}

void PagePreparer::wantBlanks(std::vector<QSize> sizes, bool mipmapped)
{
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(), [](QSize size) { return size.isEmpty(); }), sizes.end());
    QMutexLocker lock(&shared->mutex);
    std::vector<QSize> &wish = mipmapped ? shared->tileWish : shared->textureWish;
    if (sizes == wish)
        return; // asked every frame: the workers are woken only by a change
    wish = std::move(sizes);
    shared->combineWishes();
    shared->wake.wakeAll();
}

quint32 PagePreparer::takeBlank(QSize size, bool mipmapped)
{
    QMutexLocker lock(&shared->mutex);
    const Shared::Blank blank{size, mipmapped};
    const auto found = std::find_if(shared->readyTiles.begin(), shared->readyTiles.end(),
                                    [&blank](const Shared::Tile &tile) { return tile.size == blank; });
    if (found == shared->readyTiles.end())
        return 0;
    const quint32 name = found->texture;
    shared->readyTiles.erase(found);
    // The texture taken no longer stands for an entry of the wish.
    std::vector<QSize> &wish = mipmapped ? shared->tileWish : shared->textureWish;
    const auto wished = std::find(wish.begin(), wish.end(), size);
    if (wished != wish.end()) {
        wish.erase(wished);
        shared->combineWishes();
    }
    return name;
}

int PagePreparer::readyCount() const
{
    QMutexLocker lock(&shared->mutex);
    return static_cast<int>(shared->ready.size());
}

std::vector<int> PagePreparer::wantedPages() const
{
    QMutexLocker lock(&shared->mutex);
    return shared->wanted;
}

bool PagePreparer::failed() const
{
    QMutexLocker lock(&shared->mutex);
    return shared->failed;
}
