#pragma once

// The records the host's own commands answer with, and the "migrate-progress" event's payload.
// Each is written once as one compact JSON object, keys in the order of the fields below; no key
// is ever left out or written as null. The front end reads them by key.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmar_core/model.hpp"

namespace velmar_lib {

namespace data {

// One backup file of a database.
struct BackupInfo {
    std::string path;
    std::string name;
    std::uint64_t ts = 0;    // seconds since 1970, from the file name
    std::uint64_t size = 0;  // bytes; 0 when unreadable
    bool plain = false;      // readable without a key, whatever the database is now

    std::string to_json_text() const;
};

}  // namespace data

// login and migrate_connect: {"status":"ok","user":…} or
// {"status":"two_factor","pre_auth_token":…,"user_id":…}.
struct LoginResult {
    struct Ok {
        velmar_core::model::UserInfo user;
    };
    struct TwoFactor {
        std::string pre_auth_token;
        std::string user_id;
    };
    std::variant<Ok, TwoFactor> outcome;

    std::string to_json_text() const;
};

struct Restored {
    velmar_core::model::UserInfo user;
    std::string server_url;  // "local" for the local storage
    bool offline = false;
    // The server ended the saved session: nothing is open, and `user` is the account's last known
    // name, for the sign-in card to offer again.
    bool ended = false;

    std::string to_json_text() const;
};

struct LocalInfo {
    std::string name;
    std::uint64_t notes = 0;
    std::uint64_t files = 0;

    std::string to_json_text() const;
};

struct MigrateProgress {
    std::uint64_t notes_left = 0;
    std::uint64_t files_left = 0;

    std::string to_json_text() const;
};

struct DataStatus {
    bool encrypted = false;
    bool wanted = false;
    std::vector<data::BackupInfo> backups;  // newest first
    std::string folder;

    std::string to_json_text() const;
};

struct LockStatus {
    bool set = false;
    std::uint8_t len = 0;
    std::uint64_t wait_secs = 0;
    bool biometric = false;
    bool damaged = false;  // the file is no whole record: the lock stays, and the screen says so

    std::string to_json_text() const;
};

struct LockVerdict {
    enum class Outcome { Ok, Wrong, Wait };
    Outcome result = Outcome::Ok;  // "ok", "wrong", "wait"
    std::uint32_t left = 0;
    std::uint64_t secs = 0;

    std::string to_json_text() const;
};

struct RestoreCheck {
    std::int64_t notes = 0;

    std::string to_json_text() const;
};

struct ThumbCacheInfo {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::int64_t limit_mb = 0;

    std::string to_json_text() const;
};

struct AddedFile {
    velmar_core::model::LocalNode node;
    std::string url;

    std::string to_json_text() const;
};

}  // namespace velmar_lib
