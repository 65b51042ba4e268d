#include "platform/quicklook.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/safe_write.hpp"
#include "platform/qlmanage.hpp"
#include "velmar_core/files.hpp"

namespace velmar_lib::quicklook {

namespace fs = std::filesystem;

namespace {

constexpr int kSize = 512;
// A 512-pixel PNG is at most about 1 MB even of noise; the thumbnailer decides what it writes.
constexpr std::size_t kMaxPictureBytes = 4 << 20;

// "velmar-ql-<pid>-<nanoseconds>" with a random suffix: mkdtemp makes it ours alone (0700), so
// that no other user can plant a file or link in it.
std::optional<fs::path> make_work_folder() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long nanos = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    std::string pattern = (temp / ("velmar-ql-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(nanos) + "-XXXXXX"))
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
}

bool write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = safe_write::write_all(fd, bytes) == 0;
    return ::close(fd) == 0 && written;
}

// Only the length and the first four bytes are tested: 0x89 "PNG".
bool looks_like_png(const std::string& picture) {
    return picture.size() > 8 && picture.compare(0, 4, "\x89PNG") == 0;
}

std::optional<std::string> draw(const fs::path& work, std::string_view name, std::string_view bytes,
                                std::chrono::milliseconds wait) {
    const fs::path file = work / std::string(name);
    const fs::path out = work / "out";
    if (!write_file(file, bytes) || ::mkdir(out.c_str(), 0700) != 0) return std::nullopt;
    if (!qlmanage::thumbnail(file, out, kSize, wait)) return std::nullopt;
    // The output is as the sandbox left it: a link there would lead the read to any file of the
    // user's (or /dev/zero), a pipe would hold it for ever.
    velmar_core::files::Contents picture =
        velmar_core::files::read_regular(out / (std::string(name) + ".png"), kMaxPictureBytes);
    if (picture.failure != 0 || !looks_like_png(picture.bytes)) return std::nullopt;
    return std::move(picture.bytes);
}

}  // namespace

std::optional<std::string> thumbnail(std::string_view name, std::string_view bytes) {
    return thumbnail(name, bytes, qlmanage::kWait);
}

std::optional<std::string> thumbnail(std::string_view name, std::string_view bytes,
                                     std::chrono::milliseconds wait) {
    std::optional<fs::path> work = make_work_folder();
    if (!work) return std::nullopt;
    std::optional<std::string> picture = draw(*work, name, bytes, wait);
    std::error_code ignored;
    fs::remove_all(*work, ignored);
    return picture;
}

}  // namespace velmar_lib::quicklook
