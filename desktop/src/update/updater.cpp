#include "update/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/state.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/text.hpp"

#ifndef VELMAR_APP_VERSION
#define VELMAR_APP_VERSION "0.0.0"
#endif

namespace velmar_lib::updater {

const char* const kCurrentVersion = VELMAR_APP_VERSION;

using velmar_core::error::Error;
using velmar_core::files::UniqueFd;
using velmar_core::text::parse_number;
using velmar_core::text::split;
using Json = nlohmann::json;

namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

Error fail(std::string text) { return Error::message(std::move(text)); }

void init_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (sodium_init() < 0) std::abort();
    });
}

// --- base64 and minisign lines -----------------------------------------------------------------

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a text, line ends ("\n" or "\r\n") removed, empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// minisign shows a key id as the hexadecimal form of its little-endian number.
std::string key_id_text(const std::array<unsigned char, 8>& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
        out += digits[id[static_cast<std::size_t>(i)] >> 4];
        out += digits[id[static_cast<std::size_t>(i)] & 15];
    }
    return out;
}

struct Signature {
    bool prehashed = true;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

Result<Signature> parse_signature(std::string_view text) {
    const Error bad = fail("the update's signature is not a minisign signature");
    std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return bad;
    std::optional<std::string> sig = base64_decode(lines[1]);
    std::optional<std::string> global = base64_decode(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad;
    Signature out;
    if (sig->compare(0, 2, "ED") == 0)
        out.prehashed = true;
    else if (sig->compare(0, 2, "Ed") == 0)
        out.prehashed = false;
    else
        return fail("the update's signature uses an unknown algorithm");
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

// --- files -------------------------------------------------------------------------------------

std::string io_text(int errno_value) {
    return err(std::error_code(errno_value, std::generic_category()));
}

// The bytes of an open file from its start, in pieces, each handed to `take`.
Status read_pieces(int fd, const std::function<void(const unsigned char*, std::size_t)>& take) {
    auto failed = [] { return fail("the downloaded update cannot be read: " + io_text(errno)); };
    if (lseek(fd, 0, SEEK_SET) != 0) return failed();
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        if (n == 0) return {};
        take(buffer.data(), static_cast<std::size_t>(n));
    }
}

// --- HTTP --------------------------------------------------------------------------------------

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlHandle https_request(const std::string& url, const Config& config,
                         std::chrono::milliseconds deadline) {
    init_libraries();
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return curl;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only https, redirects too: what is downloaded must come from where it claims to.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled download ends after a minute below 1 byte per second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // A feed that drips just fast enough must still end.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string("velmar/") + kCurrentVersion).c_str());
    if (!config.test_ca_pem.empty()) {
        curl_blob blob{const_cast<char*>(config.test_ca_pem.data()), config.test_ca_pem.size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    return curl;
}

struct Transfer {
    std::function<bool(const char*, std::size_t)> take;  // false stops the transfer
    CURLcode code = CURLE_OK;
};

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
    transfer.code = code;
    if (code != CURLE_OK) {
        std::string detail = message[0] ? message : curl_easy_strerror(code);
        return fail(std::string(what) + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// --- the manifest ------------------------------------------------------------------------------

std::optional<std::string> opt_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<std::optional<Update>> read_manifest(std::string_view text, const Config& config) {
    auto bad = [](std::string why) {
        return fail("the update feed's answer is not a release manifest: " + why);
    };
    Json manifest = Json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return bad("not a JSON object");
    std::optional<std::string> version_text = opt_text(manifest, "version");
    if (!version_text) return bad("no version");
    std::optional<Version> offered = Version::parse(*version_text);
    if (!offered) return bad("the version " + *version_text + " is not a semantic version");
    std::optional<Version> current = Version::parse(config.current_version);
    if (!current) return fail("this program's version is not a semantic version");
    if (compare(*offered, *current) <= 0) return std::optional<Update>();
    if (!offered->pre_release.empty() && !config.pre_releases) return std::optional<Update>();

    const Json* build = nullptr;
    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && platforms->is_object()) {
        auto it = platforms->find(config.target);
        if (it != platforms->end() && it->is_object()) build = &*it;
    }
    if (build == nullptr) return fail("the update feed offers no build for " + config.target);
    std::optional<std::string> url = opt_text(*build, "url");
    std::optional<std::string> signature = opt_text(*build, "signature");
    if (!url || !signature) return bad("the build has no url or no signature");
    if (!is_https(*url)) return fail("the update's address must use https: " + *url);
    std::optional<std::string> signature_text = base64_decode(*signature);
    if (!signature_text) return fail("the update's signature is not a minisign signature");

    Update update;
    update.version = *version_text;
    if (update.version.starts_with('v')) update.version.erase(0, 1);
    update.current_version = config.current_version;
    update.date = opt_text(manifest, "pub_date");
    update.body = opt_text(manifest, "notes");
    update.url = *url;
    update.signature = *signature_text;
    return std::optional<Update>(std::move(update));
}

bool is_identifier(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

}  // namespace

// --- versions ----------------------------------------------------------------------------------

std::optional<Version> Version::parse(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        for (std::string_view part : split(pre, '.'))
            if (!is_identifier(part) || (all_digits(part) && part.size() > 1 && part[0] == '0'))
                return std::nullopt;
        v.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }
    std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    for (auto [piece, field] :
         {std::pair{core[0], &v.major}, {core[1], &v.minor}, {core[2], &v.patch}}) {
        std::optional<std::uint64_t> number = parse_number(piece);
        if (!number) return std::nullopt;
        *field = *number;
    }
    return v;
}

int compare(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // A pre-release precedes its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0
                                                              : (a.pre_release.empty() ? 1 : -1);
    std::vector<std::string_view> pa = split(a.pre_release, '.');
    std::vector<std::string_view> pb = split(b.pre_release, '.');
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
        if (na && nb) {
            std::uint64_t x = 0, y = 0;
            std::from_chars(pa[i].data(), pa[i].data() + pa[i].size(), x);
            std::from_chars(pb[i].data(), pb[i].data() + pb[i].size(), y);
            if (x != y) return x < y ? -1 : 1;
        } else if (na != nb) {
            return na ? -1 : 1;  // numeric identifiers precede alphanumeric ones
        } else if (int c = pa[i].compare(pb[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

// --- keys and signatures -----------------------------------------------------------------------

Result<PublicKey> PublicKey::parse(std::string_view base64_file) {
    init_libraries();
    const Error bad = fail("the updater's public key is not a minisign public key");
    std::optional<std::string> file = base64_decode(base64_file);
    if (!file) return bad;
    std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return bad;
    std::optional<std::string> key = base64_decode(lines[1]);
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return bad;
    PublicKey out;
    std::memcpy(out.key_id.data(), key->data() + 2, 8);
    std::memcpy(out.key.data(), key->data() + 10, 32);
    return out;
}

namespace {

// A legacy signature covers the file itself, and Ed25519 cannot be checked in pieces: the file
// is mapped, so its pages stay in the page cache instead of a buffer of our own.
bool verify_whole_file(const Signature& sig, const PublicKey& key, int fd) {
    struct stat info {};
    if (velmar_core::files::stat_regular(fd, info) != 0) return false;
    auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0)
        return crypto_sign_verify_detached(sig.signature.data(), nullptr, 0, key.key.data()) == 0;
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return false;
    bool ok =
        crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(mapped),
                                    size, key.key.data()) == 0;
    munmap(mapped, size);
    return ok;
}

}  // namespace

Result<std::string> verify_fd(const PublicKey& key, std::string_view signature_text, int fd) {
    init_libraries();
    VTRY_ASSIGN(Signature sig, parse_signature(signature_text));
    if (sig.key_id != key.key_id)
        return fail("the update is signed with another key (key id " + key_id_text(sig.key_id) +
                    ", expected " + key_id_text(key.key_id) + ")");
    bool file_ok = false;
    if (sig.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        VTRY(read_pieces(fd, [&](const unsigned char* data, std::size_t n) {
            crypto_generichash_update(&state, data, n);
        }));
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, digest, sizeof digest);
        file_ok = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest,
                                              key.key.data()) == 0;
    } else {
        file_ok = verify_whole_file(sig, key, fd);
    }
    if (!file_ok) return fail("the update's signature does not match the downloaded file");
    std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail("the update's trusted comment does not match its signature");
    return sig.trusted_comment;
}

namespace {

// The signed version must be the one offered, newer than this program and a release unless
// the user chose pre-releases; the signed target must be this program's.
Status check_signed_release(std::string_view trusted_comment, const Update& update,
                            const Config& config) {
    std::optional<std::string> target = signed_field(trusted_comment, "target");
    if (!target) return fail("the update's signature names no target system");
    if (*target != config.target)
        return fail("the update is signed for " + *target + ", not for " + config.target);
    std::optional<std::string> text = signed_field(trusted_comment, "version");
    if (!text) return fail("the update's signature names no version");
    std::optional<Version> signed_v = Version::parse(*text);
    std::optional<Version> offered = Version::parse(update.version);
    std::optional<Version> current = Version::parse(config.current_version);
    if (!signed_v) return fail("the update's signed version " + *text + " is not a version");
    if (!offered || compare(*signed_v, *offered) != 0)
        return fail("the update's signed version " + *text + " is not the offered " +
                    update.version);
    if (!current || compare(*signed_v, *current) <= 0)
        return fail("the update's signed version " + *text + " is not newer than " +
                    config.current_version);
    if (!signed_v->pre_release.empty() && !config.pre_releases)
        return fail("the update " + *text + " is a pre-release, and only releases are installed");
    return {};
}

}  // namespace

std::optional<std::string> signed_field(std::string_view trusted_comment, std::string_view name) {
    for (std::string_view field : split(trusted_comment, '\t'))
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
    return std::nullopt;
}

const std::filesystem::path& own_program() {
    static const std::filesystem::path program = [] {
        std::error_code ec;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : self;
    }();
    return program;
}

// --- the updater -------------------------------------------------------------------------------

std::string Update::to_json_text() const {
    velmar_core::json::Writer w;
    w.begin_object()
        .field("version", version)
        .field("currentVersion", current_version)
        .field("date", date)
        .field("body", body)
        .end_object();
    return std::move(w).text();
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
        too_large = body.size() + n > kMaxManifestBytes;
        if (!too_large) body.append(data, n);
        return !too_large;
    }};
    Result<long> status = perform(curl.get(), transfer, "the update feed could not be reached");
    if (too_large) return fail("the update feed's answer is not a release manifest: too large");
    if (!status.ok()) return std::move(status).error();
    // No content: the feed's way of saying there is nothing newer.
    if (*status == 204) return std::optional<Update>();
    if (*status != 200) return fail("the update feed answered HTTP " + std::to_string(*status));
    return read_manifest(body, config_);
}

Status Updater::download_and_install(const Update& update, const Progress& progress) const {
    if (!is_https(update.url)) return fail("the update's address must use https: " + update.url);
    VTRY_ASSIGN(PublicKey key, PublicKey::parse(config_.pubkey));
    std::filesystem::path program = executable();
    if (program.empty()) return fail("the program's own file cannot be found");

    // Beside the program, so that the final rename stays on one file system.
    std::string pattern =
        (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    UniqueFd temp(mkstemp(pattern.data()));
    if (temp.get() < 0)
        return fail("the update cannot be saved beside the program: " + io_text(errno));
    const std::filesystem::path temp_path = pattern;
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
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status_seen);
        if (status_seen != 200) return true;  // an error page is read and dropped
        start();
        received += n;
        if (received > config_.max_download_bytes) {
            too_large = true;
            return false;
        }
        for (std::size_t done = 0; done < n;) {
            ssize_t w = write(temp.get(), data + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                write_errno = errno;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        if (progress.chunk) progress.chunk(n);
        return true;
    }};
    Result<long> status = perform(curl.get(), transfer, "the update could not be downloaded");
    if (too_large || transfer.code == CURLE_FILESIZE_EXCEEDED)
        return fail("the update is larger than " + std::to_string(config_.max_download_bytes) +
                    " bytes");
    if (write_errno != 0)
        return fail("the update cannot be saved beside the program: " + io_text(write_errno));
    if (!status.ok()) return std::move(status).error();
    if (*status != 200)
        return fail("the update could not be downloaded: HTTP " + std::to_string(*status));
    start();
    if (fsync(temp.get()) != 0)
        return fail("the update cannot be saved beside the program: " + io_text(errno));
    if (progress.finished) progress.finished();

    // Checked through the descriptor that wrote it, not by name.
    VTRY_ASSIGN(std::string trusted_comment, verify_fd(key, update.signature, temp.get()));
    VTRY(check_signed_release(trusted_comment, update, config_));

    struct stat current {};
    mode_t mode = stat(program.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    if (fchmod(temp.get(), mode) != 0 || rename(temp_path.c_str(), program.c_str()) != 0)
        return fail("the update cannot be put in place of the program: " + io_text(errno));
    cleanup.installed = true;
    UniqueFd folder(open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) fsync(folder.get());
    return {};
}

Status Updater::download_and_install(const Progress& progress) const {
    VTRY_ASSIGN(std::optional<Update> update, check());
    if (!update) return fail("there is no update to install");
    return download_and_install(*update, progress);
}

}  // namespace velmar_lib::updater
