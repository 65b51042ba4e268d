/*
 * Fetches a release manifest over https, downloads the build it offers and puts it in place of the
 * program's file. Both transfers are set up by https_request and run by perform, which hands body
 * bytes to a Transfer callback that can stop them. An install keeps a fixed order: write a
 * temporary file beside the program, sync it, verify the signature and the signed fields, set the
 * mode, rename. An error before the rename leaves the program as it was and removes the temporary
 * file.
 */
#include "update/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/state.hpp"
#include "update/minisign.hpp"
#include "velmar_core/files.hpp"

#ifndef VELMAR_APP_VERSION
// Used when the build passes no version; any release above 0.0.0 then counts as newer.
#define VELMAR_APP_VERSION "0.0.0"
#endif

namespace velmar_lib::updater {

const char* const kCurrentVersion = VELMAR_APP_VERSION;

using velmar_core::error::Error;
using velmar_core::files::UniqueFd;

namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

Error fail(std::string text) { return Error::message(std::move(text)); }

// curl_global_init has to run before the first handle is made and may not be thread-safe, hence
// the once flag.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string io_text(int errno_value) {
    return err(std::error_code(errno_value, std::generic_category()));
}

// --- HTTP --------------------------------------------------------------------------------------

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlHandle https_request(const std::string& url, const Config& config,
                         std::chrono::milliseconds deadline) {
    init_curl();
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    // An empty handle is passed on, and the callers turn it into their own error.
    if (!curl) return curl;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only https, redirects too: what is downloaded must come from where it claims to.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled download ends after a minute below 1 byte per second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // A feed that drips just fast enough must still end.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
    // curl copies string options, so this temporary text may end with the statement.
    curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string("velmar/") + kCurrentVersion).c_str());
    if (!config.test_ca_pem.empty()) {
        // With CURL_BLOB_COPY curl keeps its own copy, so neither this local blob nor the string
        // has to outlive the block.
        curl_blob blob{const_cast<char*>(config.test_ca_pem.data()), config.test_ca_pem.size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    return curl;
}

// curl is given this object's address, so it must stay alive while perform runs.
struct Transfer {
    std::function<bool(const char*, std::size_t)> take;  // false stops the transfer
    CURLcode code = CURLE_OK;
};

// curl takes any count other than the one it passed as a write error, so returning 0 aborts the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->take(data, size * count) ? size * count : 0;
}

// Runs the request; the answer's status, or the failure's text after `what`.
Result<long> perform(CURL* h, Transfer& transfer, std::string_view what) {
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    CURLcode code = curl_easy_perform(h);
    // Kept for the caller as well: the Result carries only text, while download_and_install has to
    // recognise CURLE_FILESIZE_EXCEEDED.
    transfer.code = code;
    if (code != CURLE_OK) {
        // curl may leave the buffer empty, in which case the general text for the code is used.
        std::string detail = message[0] ? message : curl_easy_strerror(code);
        return fail(std::string(what) + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

const std::filesystem::path& own_program() {
    static const std::filesystem::path program = [] {
        std::error_code ec;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        // A failed read gives an empty path, and that is kept for the life of the process too.
        return ec ? std::filesystem::path() : self;
    }();
    return program;
}

Wanted Updater::wanted() const {
    // The values are matched by position, so their order must follow the members of Wanted;
    // swapping the two strings would still compile.
    return {config_.current_version, config_.target, config_.pre_releases};
}

std::filesystem::path Updater::executable() const {
    return config_.executable.empty() ? own_program() : config_.executable;
}

Result<std::optional<Update>> Updater::check() const {
    if (!is_https(config_.endpoint))
        return fail("the update feed's address must use https: " + config_.endpoint);
    CurlHandle curl = https_request(config_.endpoint, config_, config_.feed_deadline);
    if (!curl) return fail("the update feed could not be reached: no HTTP client");
    std::string body;
    bool too_large = false;
    Transfer transfer{[&](const char* data, std::size_t n) {
        // The size is tested before the append, so body never holds more than 1 << 20 = 1048576
        // bytes.
        too_large = body.size() + n > kMaxManifestBytes;
        if (!too_large) body.append(data, n);
        return !too_large;
    }};
    Result<long> status = perform(curl.get(), transfer, "the update feed could not be reached");
    // Stopping the callback also makes perform fail, with a general write error, so the precise
    // cause is tested before the status.
    if (too_large) return fail("the update feed's answer is not a release manifest: too large");
    if (!status.ok()) return std::move(status).error();
    // No content: the feed's way of saying there is nothing newer.
    if (*status == 204) return std::optional<Update>();
    if (*status != 200) return fail("the update feed answered HTTP " + std::to_string(*status));
    return read_manifest(body, wanted());
}

Status Updater::download_and_install(const Update& update, const Progress& progress) const {
    if (!is_https(update.url)) return fail("the update's address must use https: " + update.url);
    // The key is parsed before any request, so an unusable one fails without a download.
    VTRY_ASSIGN(PublicKey key, PublicKey::parse(config_.pubkey));
    std::filesystem::path program = executable();
    if (program.empty()) return fail("the program's own file cannot be found");

    // Beside the program, so that the final rename stays on one file system.
    std::string pattern =
        (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    // mkstemp writes the chosen name over the six X's, so the pattern has to be a writable buffer.
    // For /opt/velmar it begins as /opt/.velmar.update-XXXXXX.
    UniqueFd temp(mkstemp(pattern.data()));
    if (temp.get() < 0)
        return fail("the update cannot be saved beside the program: " + io_text(errno));
    const std::filesystem::path temp_path = pattern;
    // Removes the temporary file on each return before `installed` is set. The path is held by
    // reference; temp_path is declared earlier and so outlives this object.
    struct RemoveUnlessInstalled {
        const std::filesystem::path& path;
        bool installed = false;
        ~RemoveUnlessInstalled() {
            if (!installed) unlink(path.c_str());
        }
    } cleanup{temp_path};

    CurlHandle curl = https_request(update.url, config_, config_.download_deadline);
    if (!curl) return fail("the update could not be downloaded: no HTTP client");
    // Refused from the announced length before any byte, and again as bytes arrive.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(config_.max_download_bytes));
    std::uint64_t received = 0;
    bool too_large = false;
    bool started = false;
    int write_errno = 0;
    // Called for the first body bytes and again after the transfer, so an empty body reports a
    // start too; the flag keeps it to one report. A length of -1 means that the server announced
    // none.
    auto start = [&] {
        if (started) return;
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (progress.started)
            progress.started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    };
    long status_seen = 0;
    Transfer transfer{[&](const char* data, std::size_t n) {
        // The status is known by the time body bytes arrive. Asking here keeps an error page out
        // of the file and out of the progress reports.
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status_seen);
        if (status_seen != 200) return true;  // an error page is read and dropped
        start();
        // Counted before the write, so a piece that passes the limit never reaches the file. The
        // default limit is 512 << 20 = 536870912 bytes.
        received += n;
        if (received > config_.max_download_bytes) {
            too_large = true;
            return false;
        }
        // write may take less than it is given: if 10000 of 16384 bytes are taken, the next round
        // writes 6384 from data + 10000.
        for (std::size_t done = 0; done < n;) {
            ssize_t w = write(temp.get(), data + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                // Saved at once, because curl's own calls may change errno before it is reported.
                write_errno = errno;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        if (progress.chunk) progress.chunk(n);
        return true;
    }};
    Result<long> status = perform(curl.get(), transfer, "the update could not be downloaded");
    // An announced length over the limit shows as curl's code, an unannounced one as too_large.
    // This and the write error are tested before the status, whose text would be vaguer.
    if (too_large || transfer.code == CURLE_FILESIZE_EXCEEDED)
        return fail("the update is larger than " + std::to_string(config_.max_download_bytes) +
                    " bytes");
    if (write_errno != 0)
        return fail("the update cannot be saved beside the program: " + io_text(write_errno));
    if (!status.ok()) return std::move(status).error();
    if (*status != 200)
        return fail("the update could not be downloaded: HTTP " + std::to_string(*status));
    start();
    // The contents must reach the disk before the rename, or a crash could leave the program's
    // name on an incomplete file.
    if (fsync(temp.get()) != 0)
        return fail("the update cannot be saved beside the program: " + io_text(errno));
    if (progress.finished) progress.finished();

    // Checked through the descriptor that wrote it, not by name.
    VTRY_ASSIGN(std::string trusted_comment, verify_fd(key, update.signature, temp.get()));
    // A valid signature shows only that the key's holder signed the file; this ties it to the
    // offered version and to this target.
    VTRY(check_signed_release(trusted_comment, update, wanted()));

    struct stat current {};
    // mkstemp creates a file that is not executable, so the old program's mode is carried over.
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits; 0755
    // serves when the old file cannot be examined.
    mode_t mode = stat(program.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    // The mode is set first, so the program's name never leads to a file that cannot be run. The
    // rename is atomic: whoever opens the name gets the old file or the new one, and a running
    // process keeps the old.
    if (fchmod(temp.get(), mode) != 0 || rename(temp_path.c_str(), program.c_str()) != 0)
        return fail("the update cannot be put in place of the program: " + io_text(errno));
    cleanup.installed = true;
    // Syncing the folder makes the rename itself last through a crash. A failure is ignored
    // because the new program is already in place.
    UniqueFd folder(open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) fsync(folder.get());
    return {};
}

Status Updater::download_and_install(const Progress& progress) const {
    VTRY_ASSIGN(std::optional<Update> update, check());
    // An empty offer is a success for check, but an error for a caller who asked to install.
    if (!update) return fail("there is no update to install");
    return download_and_install(*update, progress);
}

}  // namespace velmar_lib::updater
