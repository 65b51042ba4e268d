/*
 * Routes each secret either to a file of its own or into one keyring item, a choice that load,
 * load_checked, save and remove make anew on entry. On the keyring side they take the whole map
 * from Vault::map, change their copy and hand all of it to Vault::store, which updates
 * g_vault_in_memory after a verified write. The vault lock spans that sequence, so two callers
 * cannot overwrite each other's entries. At the end, save_refresh_token sits on top of save and
 * keeps the last pair written in a second cache with its own lock.
 */
#include "data/tokens.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/safe_write.hpp"
#include "base/state.hpp"
#include "data/db_path.hpp"
#include "data/scope_files.hpp"
#include "platform/keychain_secret.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/session.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::tokens {

using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kService = "velmar";
constexpr std::string_view kFormerService = "corvindale-desktop";
constexpr std::string_view kVaultAccount = "vault";

std::mutex g_vault_lock;
// None means the vault has not been read yet; an empty map means it was read and holds nothing.
std::optional<VaultMap> g_vault_in_memory;  // VAULT_IN_MEMORY; guarded by g_vault_lock

std::mutex g_backend_lock;
std::shared_ptr<Backend> g_backend_override;

// The lock is released on return, so it never nests with the vault lock. The returned pointer
// shares ownership, which keeps a backend alive for the call that uses it even if the override is
// swapped meanwhile.
std::shared_ptr<Backend> keychain_backend() {
    static const std::shared_ptr<Backend> keychain = std::make_shared<Keychain>();
    std::lock_guard guard(g_backend_lock);
    return g_backend_override ? g_backend_override : keychain;
}

// Unset, empty, "0" and "false" in any ASCII case mean no; other valid UTF-8 text means yes, so
// "FALSE" gives false and "1" gives true.
bool chooses_file(const char* value) {
    if (!value || !*value || !velmar_core::text::is_valid_utf8(value)) return false;
    const std::string lower = velmar_core::text::ascii_lower(value);
    return lower != "0" && lower != "false";
}

// One bad member fails the whole parse. Skipping it would give a partial map, and the next store
// would then erase the skipped entry from the keyring.
Result<VaultMap> parse_vault(const std::string& text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return Error::message("the vault is not valid JSON");
    }
    if (!doc.is_object()) return Error::message("the vault is not a JSON object");
    VaultMap entries;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!it.value().is_string())
            return Error::message("the vault holds a value that is no text");
        entries[it.key()] = it.value().get<std::string>();
    }
    return entries;
}

// The JSON object sorts its members, so equal maps give equal text: b=2 and a=1 are written with
// "a" first. Vault::store compares this text with what it reads back.
std::string vault_text(const VaultMap& entries) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, secret] : entries) doc[key] = secret;
    return velmar_core::json::compact(doc);
}

// ---- file backend

std::optional<std::string> trimmed_secret(std::string text) {
    if (!velmar_core::text::is_valid_utf8(text)) return std::nullopt;
    std::string_view kept = velmar_core::text::trim(text);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

// A refresh token is some hundreds of bytes; a file far larger is no token of ours.
constexpr std::uint64_t kMaxTokenFileBytes = 64 * 1024;

// Only a missing file, or one with nothing but whitespace, counts as no entry. Other failures and
// invalid UTF-8 stay errors, so that load_checked can tell them apart.
Result<std::optional<std::string>> read_token_file(const fs::path& path) {
    velmar_core::files::Contents read = velmar_core::files::read_regular(path, kMaxTokenFileBytes);
    if (read.failure == ENOENT) return std::optional<std::string>();
    if (read.failure != 0)
        return Error::message("the token file cannot be read: " +
                              err(std::error_code(read.failure, std::generic_category())));
    if (!velmar_core::text::is_valid_utf8(read.bytes))
        return Error::message("the token file is not valid text");
    return trimmed_secret(std::move(read.bytes));
}

// A new file under a name nobody else uses, renamed over the entry: the secret never sits in a
// file whose mode is looser than 0600, not even for a moment.
bool write_token_file(const fs::path& path, std::string_view secret) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    // Set on every write, because create_directories leaves the mode of an existing folder alone
    // and gives a new one the mode the umask allows.
    if (::chmod(path.parent_path().c_str(), 0700) != 0) return false;
    return safe_write::replace_file(path, safe_write::unique_temp(path), secret, 0600, true).ok();
}

// ---- keychain backend, with the vault lock held

// The older one-item-per-entry layout: the entry moves into the vault when it is found there.
Result<std::optional<std::string>> take_older_item(Backend& backend, VaultMap& entries,
                                                   std::string_view key) {
    VTRY_ASSIGN(std::optional<std::string> older, backend.get(key));
    if (!older) return older;
    entries[std::string(key)] = *older;
    // The old item goes only after the vault was written and read back, so the secret is in at
    // least one place throughout. If the store fails, the caller still gets the secret and the
    // move is tried again at a later load.
    if (Vault::store(backend, entries)) backend.remove(key);
    return older;
}

Result<std::optional<std::string>> keychain_load(std::string_view key) {
    std::shared_ptr<Backend> backend = keychain_backend();
    // Held through take_older_item, which stores the complete map read here; a save in between
    // would otherwise be lost.
    std::lock_guard guard(g_vault_lock);
    VTRY_ASSIGN(VaultMap entries, Vault::map(*backend));
    if (auto found = entries.find(std::string(key)); found != entries.end())
        return std::optional<std::string>(found->second);
    return take_older_item(*backend, entries, key);
}

}  // namespace

// A failed lookup under the current service is returned as an error, while one under the former
// service reads as no item. The copy's result is ignored: the secret is returned either way, and a
// failed copy is repeated at the next read.
Result<std::optional<std::string>> Keychain::get(std::string_view account) {
    VTRY_ASSIGN(std::optional<std::string> found, keychain_secret::lookup(kService, account));
    if (found) return found;
    Result<std::optional<std::string>> former = keychain_secret::lookup(kFormerService, account);
    if (!former.ok() || !*former) return std::optional<std::string>();
    (void)keychain_secret::store(kService, account, **former);
    return former;
}

Status Keychain::set(std::string_view account, std::string_view secret) {
    return keychain_secret::store(kService, account, secret);
}

void Keychain::remove(std::string_view account) { (void)keychain_secret::clear(kService, account); }

// Hands out copies, so a caller's edits reach the shared map only through store.
Result<VaultMap> Vault::map(Backend& backend) {
    if (g_vault_in_memory) return *g_vault_in_memory;
    VTRY_ASSIGN(std::optional<std::string> text, backend.get(kVaultAccount));
    VaultMap entries;
    if (text) {
        VTRY_ASSIGN(entries, parse_vault(*text));
    }
    // A vault that does not exist yet is remembered as an empty map. A failed read or parse has
    // returned above and is not remembered, so the next call asks the backend again.
    g_vault_in_memory = entries;
    return entries;
}

// Replaces the whole item, so `entries` must be the full map and not just the changed entry. On
// false the in-memory map stays as it was.
bool Vault::store(Backend& backend, const VaultMap& entries) {
    const std::string text = vault_text(entries);
    if (!backend.set(kVaultAccount, text).ok()) return false;
    Result<std::optional<std::string>> back = backend.get(kVaultAccount);
    if (!back.ok() || !*back || **back != text) return false;
    g_vault_in_memory = entries;
    return true;
}

// The second variable is consulted whenever the first does not say yes: with VELMAR_TOKEN_FILE=0
// and CORVINDALE_TOKEN_FILE=1 the file backend is used.
bool use_file() {
    const char* primary = std::getenv("VELMAR_TOKEN_FILE");
    if (chooses_file(primary)) return true;
    return chooses_file(std::getenv("CORVINDALE_TOKEN_FILE"));
}

// More than string work: file_stem looks at the databases in the folder and may open one to learn
// its scope, so the result can change as databases appear.
fs::path file_for(const fs::path& data_dir, std::string_view key) {
    return data_dir / "tokens" / (scope_files::file_stem(data_dir, key) + ".token");
}

std::optional<std::string> load(const fs::path& data_dir, std::string_view key) {
    if (use_file()) {
        Result<std::optional<std::string>> read = read_token_file(file_for(data_dir, key));
        return read.ok() ? *read : std::nullopt;
    }
    Result<std::optional<std::string>> read = keychain_load(key);
    return read.ok() ? *read : std::nullopt;
}

Result<std::optional<std::string>> load_checked(const fs::path& data_dir, std::string_view key) {
    if (use_file()) return read_token_file(file_for(data_dir, key));
    return keychain_load(key);
}

bool save(const fs::path& data_dir, std::string_view key, std::string_view secret) {
    if (use_file()) return write_token_file(file_for(data_dir, key), secret);
    std::shared_ptr<Backend> backend = keychain_backend();
    std::lock_guard guard(g_vault_lock);
    Result<VaultMap> entries = Vault::map(*backend);
    // An unreadable vault ends the save here. Going on with an empty map would replace every
    // stored secret with this one.
    if (!entries.ok()) return false;
    (*entries)[std::string(key)] = std::string(secret);
    return Vault::store(*backend, *entries);
}

void remove(const fs::path& data_dir, std::string_view key) {
    if (use_file()) {
        ::unlink(file_for(data_dir, key).c_str());
        return;
    }
    std::shared_ptr<Backend> backend = keychain_backend();
    std::lock_guard guard(g_vault_lock);
    // Drops an item of the older layout as well, even when the vault cannot be read; left in
    // place, it would be moved into the vault by the next load of this key.
    backend->remove(key);
    Result<VaultMap> entries = Vault::map(*backend);
    if (!entries.ok()) return;
    if (entries->erase(std::string(key)) == 0) return;
    (void)Vault::store(*backend, *entries);
}

void set_backend_for_tests(std::shared_ptr<Backend> backend) {
    std::lock_guard guard(g_backend_lock);
    g_backend_override = std::move(backend);
}

void forget_vault_for_tests() {
    std::lock_guard guard(g_vault_lock);
    g_vault_in_memory.reset();
}

}  // namespace velmar_lib::tokens

namespace velmar_lib {

namespace {
std::mutex g_in_keychain_lock;
std::optional<std::pair<std::string, std::string>> g_in_keychain;  // IN_KEYCHAIN
}  // namespace

// The lock is held across the write, so the remembered pair matches the order of the writes. The
// pair is recorded only on success, which is what makes a later call retry. Only one pair is kept:
// saving for keys A, B and A again writes three times.
void save_refresh_token(const std::filesystem::path& data_dir, std::string_view key,
                        const velmar_core::session::Session& session) {
    std::optional<std::string> token = session.refresh_token();
    if (!token) return;
    std::lock_guard guard(g_in_keychain_lock);
    if (g_in_keychain && g_in_keychain->first == key && g_in_keychain->second == *token) return;
    if (tokens::save(data_dir, key, *token)) g_in_keychain.emplace(std::string(key), *token);
}

void remember_in_keychain(std::string_view key, std::string_view token) {
    std::lock_guard guard(g_in_keychain_lock);
    g_in_keychain.emplace(std::string(key), std::string(token));
}

void clear_in_keychain() {
    std::lock_guard guard(g_in_keychain_lock);
    g_in_keychain.reset();
}

}  // namespace velmar_lib
