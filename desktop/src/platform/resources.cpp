#include "platform/resources.hpp"

#include <gio/gio.h>

extern "C" void velmar_resources_register_resource(void);

namespace velmar_lib::resources {

std::optional<std::string> read(std::string_view name) {
    // Registered on first use: a constructor in a static library's object may never be linked.
    static const bool registered = (velmar_resources_register_resource(), true);
    (void)registered;
    std::string path = "/app/velmar/desktop/" + std::string(name);
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return std::nullopt;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data, size);
    g_bytes_unref(bytes);
    return out;
}

}  // namespace velmar_lib::resources
