#include "IconResources.h"

#include <QtGlobal>

// The resource macros must be used from the global namespace.
static void cleanupIcons()
{
    Q_CLEANUP_RESOURCE(corvana_icons);
}

static void initIcons()
{
    Q_INIT_RESOURCE(corvana_icons);
}

namespace corvana::test {

void unregisterIconResources()
{
    cleanupIcons();
}

void registerIconResources()
{
    initIcons();
}

} // namespace corvana::test
