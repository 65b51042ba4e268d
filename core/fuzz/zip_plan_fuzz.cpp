// Plans an import from arbitrary bytes taken as a ZIP archive: a Markdown archive or a backup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer_internal.hpp"
#include "transfer_zip.hpp"

namespace vt = velmar_core::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = vt::Archive::open_memory(std::string(reinterpret_cast<const char*>(data), size));
    if (!archive.ok()) return 0;
    auto plan = vt::plan_from_zip(*archive, size % 2 == 0);
    if (!plan.ok()) return 0;
    for (const auto& file : plan->files)
        if (const auto* entry = std::get_if<vt::ZipEntry>(&file.location))
            (void)vt::read_zip_entry(*archive, entry->index, 1 << 16);
    return 0;
}
