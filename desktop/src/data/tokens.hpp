#pragma once

// The token vault: the few secrets of the application by key (the database key under
// "database-key", a refresh token under each server account's scope text).
//
// On the keychain backend all entries live in one item, service "velmar" and account "vault",
// whose secret is a compact JSON object of texts, members in ascending byte order. Older layouts
// move in lazily when an entry is first read: an item of service "velmar" per entry, and the items
// of the former service "corvindale-desktop", which are copied and never changed. With the file
// backend (VELMAR_TOKEN_FILE or CORVINDALE_TOKEN_FILE set) each entry is a file of the folder
// "tokens" in the data folder, mode 0600 in a folder of mode 0700.
//
// Lock order: the IN_KEYCHAIN lock (save_refresh_token) is taken before the vault lock, never the
// other way round.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_core::session {
class Session;
}

namespace velmar_lib::tokens {

using VaultMap = std::map<std::string, std::string>;

// A store of secrets by account name under one service.
class Backend {
public:
    virtual ~Backend() = default;
    // The secret, none when there is no such item, or the failure.
    virtual velmar_core::Result<std::optional<std::string>> get(std::string_view account) = 0;
    virtual velmar_core::Status set(std::string_view account, std::string_view secret) = 0;
    // Failures are ignored.
    virtual void remove(std::string_view account) = 0;
};

// Service "velmar" of the desktop's keyring; an item missing there is looked for under the former
// service and copied over when found.
class Keychain final : public Backend {
public:
    velmar_core::Result<std::optional<std::string>> get(std::string_view account) override;
    velmar_core::Status set(std::string_view account, std::string_view secret) override;
    void remove(std::string_view account) override;
};

// The vault item. Both run with the vault lock held by the caller (load, save, remove).
struct Vault {
    static velmar_core::Result<VaultMap> map(Backend& backend);
    // True when written and read back byte for byte.
    static bool store(Backend& backend, const VaultMap& entries);
};

// Read at every call: the file backend is chosen by the environment.
bool use_file();
std::filesystem::path file_for(const std::filesystem::path& data_dir, std::string_view key);

// Failures give none.
std::optional<std::string> load(const std::filesystem::path& data_dir, std::string_view key);
// True when stored.
bool save(const std::filesystem::path& data_dir, std::string_view key, std::string_view secret);
void remove(const std::filesystem::path& data_dir, std::string_view key);
// A read that tells a missing entry (none) from one that could not be read (the error), for the
// callers that would otherwise replace a secret they merely failed to read.
velmar_core::Result<std::optional<std::string>> load_checked(const std::filesystem::path& data_dir,
                                                             std::string_view key);

// Tests only: the keychain backend's store (none: the real keyring again), and a cold in-memory
// copy of the vault.
void set_backend_for_tests(std::shared_ptr<Backend> backend);
void forget_vault_for_tests();

}  // namespace velmar_lib::tokens

namespace velmar_lib {

// Saves the session's refresh token under the key unless that exact pair was the last one
// written; no result, failures are retried at the next call.
void save_refresh_token(const std::filesystem::path& data_dir, std::string_view key,
                        const velmar_core::session::Session& session);
// Records (key, token) as the last pair written (a token read from the vault), so that saving
// the same pair again writes nothing.
void remember_in_keychain(std::string_view key, std::string_view token);
// Forgets the last written pair (IN_KEYCHAIN), so that the next save writes again.
void clear_in_keychain();

}  // namespace velmar_lib
