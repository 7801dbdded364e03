/*
 * Walks the loaded objects, collects those whose path looks like a Mesa driver, then reopens each
 * with flags that keep it mapped. The handles are not closed.
 */
#include "GlDriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvana::test {

int pinLoadedGlDrivers()
{
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name;
            if (name && (std::strstr(name, "/dri/") || std::strstr(name, "libgallium")))
                static_cast<std::vector<std::string> *>(data)->push_back(name);
            // Zero continues the walk; another value would end it at this object.
            return 0;
        },
        &paths);
    int pinned = 0;
    for (const std::string &path : paths) {
        // RTLD_NOLOAD: only objects already loaded; RTLD_NODELETE: never unmapped.
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            ++pinned;
    }
    return pinned;
}

} // namespace corvana::test
