/*
 * Fetches a named page file from the GResource bundle linked into the program and returns a copy
 * of its bytes. A missing name prints the lookup error and aborts.
 */
#include "builder-shell/internal/host/web_assets.h"

#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

extern "C" GResource *builder_host_web_get_resource(void);

namespace builder::host {

std::string webAsset(std::string_view name) {
    std::string path = "/builder/host/web/";
    path += name;
    GError *error = nullptr;
    GBytes *bytes = g_resource_lookup_data(builder_host_web_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (bytes == nullptr) {
        std::fprintf(stderr, "embedded page file %s: %s\n", path.c_str(), error->message);
        std::abort();
    }
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    // The string takes its own copy of the bytes before the GBytes reference is dropped, so the
    // result outlives the lookup.
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

}  // namespace builder::host
