/*
 * Brings a former data folder over to the present one, once, at start. The whole tree is copied
 * into a staging folder beside the target and renamed into place at the end, so an interrupted
 * copy leaves only the staging folder, which the next run clears before it starts again.
 */
#include "data/legacy.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "base/state.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::legacy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormerIdentifier = "app.corvindale.desktop";

bool is_missing_or_empty(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator entries(dir, ec);
    // A folder that cannot be opened counts as missing; should it hold something after all, the
    // final rename fails on it and nothing in it is replaced.
    if (ec) return true;
    return entries == fs::directory_iterator();
}

// Only a folder is removed: whatever else stands at the staging path is not ours to delete.
void remove_staging(const fs::path& staging) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(staging, ignored))) fs::remove_all(staging, ignored);
}

fs::path staging_for(const fs::path& own_dir) {
    std::string name = own_dir.filename().native();
    if (name.empty() || name == "." || name == ".." || !velmar_core::text::is_valid_utf8(name))
        name = "velmar";
    // For "/home/u/velmar" this is "/home/u/velmar.migrating": the same parent, since a rename
    // cannot cross file systems.
    return own_dir.parent_path() / (name + ".migrating");
}

}  // namespace

std::error_code copy_dir(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return ec;
    fs::directory_iterator entries(source, ec);
    if (ec) return ec;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) return ec;
        const fs::path to = target / entries->path().filename();
        // The entry's own status, not a link's target: a link is then neither a regular file nor a
        // folder and falls through both branches.
        const fs::file_status status = entries->symlink_status(ec);
        if (ec) return ec;
        if (fs::is_regular_file(status)) {
            fs::copy_file(entries->path(), to, fs::copy_options::overwrite_existing, ec);
            if (ec) return ec;
            fs::permissions(to, status.permissions(), ec);
            if (ec) return ec;
        } else if (fs::is_directory(status)) {
            if ((ec = copy_dir(entries->path(), to))) return ec;
        }
    }
    // An increment that fails ends the loop by itself, so its error leaves here and not through
    // the check inside the loop.
    return ec;
}

void adopt_old_data_into(const fs::path& own_dir) {
    // A bare relative name has no parent to search, and the root folder is its own parent.
    if (!own_dir.has_parent_path() || own_dir.parent_path() == own_dir) return;
    const fs::path parent = own_dir.parent_path();
    const fs::path former = parent / kFormerIdentifier;
    std::error_code ec;
    if (!fs::is_directory(former, ec)) return;
    if (!is_missing_or_empty(own_dir)) return;
    const fs::path staging = staging_for(own_dir);
    remove_staging(staging);
    ec = copy_dir(former, staging);
    if (!ec) {
        std::error_code ignored;
        // Only an empty folder is cleared away for the rename; if this fails, the rename's own
        // result decides.
        if (fs::is_directory(own_dir, ignored) && fs::is_empty(own_dir, ignored))
            fs::remove(own_dir, ignored);
        fs::rename(staging, own_dir, ec);
    }
    if (ec) {
        std::fprintf(stderr, "could not bring over the data of the previous version: %s\n",
                     err(ec).c_str());
        // With the staging folder gone and our own still missing or empty, the next start tries
        // the copy again.
        remove_staging(staging);
        return;
    }
    // The data folder's own rule: it may hold databases stored in clear.
    ::chmod(own_dir.c_str(), 0700);
}

void adopt_old_data() {
    velmar_core::Result<fs::path> own = data_dir();
    if (!own.ok()) return;
    adopt_old_data_into(*own);
}

}  // namespace velmar_lib::legacy
