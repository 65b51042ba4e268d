/*
 * Runs a print job on the main thread from another one and decides from the file alone when the
 * job is done. save_page_pdf posts the start and waits for its outcome, then watch polls the path
 * until the size has settled and the bytes pass is_complete. The start and the file have separate
 * time limits.
 */
#include "shell/pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace velmar_lib::pdf {

using velmar_core::Status;
using velmar_core::error::Error;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

bool is_complete(std::string_view bytes) {
    constexpr std::size_t kTail = 64;
    if (bytes.size() < 16 || !bytes.starts_with("%PDF")) return false;
    const std::string_view tail = bytes.size() > kTail ? bytes.substr(bytes.size() - kTail) : bytes;
    return tail.find("%%EOF") != std::string_view::npos;
}

Status watch(const std::filesystem::path& path, const Waits& waits) {
    const Clock::time_point deadline = Clock::now() + waits.watch;
    // Empty until the file is first seen, so that even a size of 0 starts the steady period.
    std::optional<std::uint64_t> last_size;
    Clock::time_point seen_since{};
    for (;; std::this_thread::sleep_for(waits.poll)) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Error::message(kNotInTime);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (!last_size || *last_size != size) {
            last_size = size;
            seen_since = now;
            continue;
        }
        // Strictly longer: with the default 300 ms, a size seen for exactly 300 ms waits for
        // another poll.
        if (now - seen_since <= waits.steady) continue;
        std::optional<std::string> bytes = read_whole(path);
        // A file that is steady but incomplete is no error: it is read again at each poll until it
        // passes or the deadline comes.
        if (bytes && is_complete(*bytes)) return {};
    }
}

// Not for the main thread: the wait below would block the very thread that has to run the posted
// task. The old file goes first, or watch could accept an earlier PDF as the new one.
Status save_page_pdf(Shell& shell, const std::string& path, const Waits& waits) {
    ::unlink(path.c_str());
    // Shared with the task: the main thread may run it after this call has given up.
    auto started = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> outcome = started->get_future();
    shell.post([&shell, started, path] { started->set_value(shell.start_pdf(path)); });
    if (outcome.wait_for(waits.start) != std::future_status::ready)
        return Error::message(kNotStarted);
    std::optional<std::string> failed;
    try {
        failed = outcome.get();
    } catch (const std::future_error&) {
        return Error::message(kNotStarted);  // the task was dropped without running
    }
    // An empty outcome means the job started; a text is the shell's reason why it did not.
    if (failed) return Error::message(*failed);
    return watch(path, waits);
}

}  // namespace velmar_lib::pdf
