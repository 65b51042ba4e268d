// Feeds arbitrary bytes to the extractor under every kind of file name it reads. The first byte
// picks the name; the rest is the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/extract.hpp"

namespace {

constexpr std::string_view kNames[] = {
    "a.txt", "a.html", "a.fb2", "a.docx", "a.xlsx", "a.pptx", "a.odt", "a.epub", "a.svg", "a.csv",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    namespace ex = velmar_core::extract;
    std::string_view name = kNames[data[0] % std::size(kNames)];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto result = ex::extract(name, bytes);
    if (result) {
        for (const auto& chunk : result->chunks) {
            if (chunk.text.empty()) __builtin_trap();
        }
    }
    if (data[0] >= 0xF0) {
        std::vector<std::string> pages = {std::string(bytes), std::string(), std::string(bytes)};
        (void)ex::from_pages(pages);
        (void)ex::squash(bytes);
        (void)ex::markup_text(bytes);
    }
    return 0;
}
