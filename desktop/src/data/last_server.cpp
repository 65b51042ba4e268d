/*
 * Stores and reads back the one line of text that tells which session was last in use.
 */
#include "data/last_server.hpp"

#include <system_error>

#include "base/safe_write.hpp"
#include "base/state.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib {

namespace {

// A scope is an address and a user name; a file far larger is none of ours.
constexpr std::uint64_t kMaxBytes = 64 * 1024;

}  // namespace

velmar_core::Status write_last_server(const std::filesystem::path& data_dir,
                                      std::string_view scope) {
    // The temporary name is derived from the target, so it lies in the same folder and can be
    // renamed over it.
    const std::filesystem::path target = data_dir / "last_server.txt";
    return safe_write::replace_file(target, safe_write::unique_temp(target), scope, 0644, true);
}

velmar_core::Result<std::string> read_last_server(const std::filesystem::path& data_dir) {
    velmar_core::files::Contents read =
        velmar_core::files::read_regular(data_dir / "last_server.txt", kMaxBytes);
    // The failure is an errno value, hence the generic category for its text.
    if (read.failure != 0)
        return velmar_core::error::Error::message(
            err(std::error_code(read.failure, std::generic_category())));
    if (!velmar_core::text::is_valid_utf8(read.bytes))
        return velmar_core::error::Error::message("stream did not contain valid UTF-8");
    // A file of white space alone gives an empty scope, not an error.
    return std::string(velmar_core::text::trim(read.bytes));
}

}  // namespace velmar_lib
