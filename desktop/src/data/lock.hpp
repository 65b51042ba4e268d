#pragma once

// The application lock: a 6-digit PIN kept as an Argon2id hash in "lock.json" of a lock folder
// (the data folder for the server accounts, its "local-profile" for the local storage), checked
// with throttling that survives a restart.
//
// "lock.json" is one compact JSON object {"hash": PHC string, "len": digits, "fails": wrong entries
// since the last right one, "until_ms": end of the lock-out in ms since 1970, 0 = none}; unknown
// members are ignored. It is replaced as a whole by a rename. Only a missing file means no PIN: a
// file that is no such record (cut short, a member of the wrong kind, an empty hash) keeps the
// lock, taken as the longest lock-out from the moment it is met; without a readable hash no PIN
// can pass, and only a new PIN set through the account's password (or wiping the local storage)
// lets the user in. Every read-change-write of one
// folder's lock holds that folder's process-wide mutex (hold), so no wrong entry is lost and a new
// PIN is never overwritten by a check that read the old one.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::lock {

inline constexpr std::size_t kPinLength = 6;

struct Stored {
    std::string hash;
    std::uint8_t len = 0;
    std::uint32_t fails = 0;
    std::uint64_t until_ms = 0;

    std::string to_json_text() const;
    bool operator==(const Stored&) const = default;
};

// What "lock.json" holds: nothing, a record, or a damaged file. A damaged file's record keeps
// the hash when it could be read (else it is empty), with the PIN's length and as many wrong
// entries as make every lock-out the longest.
struct Loaded {
    enum class State { Absent, Set, Damaged };
    State state = State::Absent;
    Stored record;
};

struct Verdict {
    // Damaged: the file holds no hash to check the PIN against.
    enum class Kind { NoLock, Ok, Wrong, Wait, Damaged };
    Kind kind = Kind::NoLock;
    std::uint32_t left = 0;  // Wrong: entries left before the lock-outs begin
    std::uint64_t secs = 0;  // Wait: seconds to wait, rounded up

    bool operator==(const Verdict&) const = default;
};

// The wall clock in ms since 1970; 0 before 1970.
std::uint64_t now_ms();

// The folder's mutex, for a caller that changes the lock outside the operations below (the PIN
// reset holds it around set_pin_held).
std::unique_lock<std::mutex> hold(const std::filesystem::path& lock_dir);

// The lock as the file holds it; never blocks on a pipe planted at its name.
Loaded load(const std::filesystem::path& lock_dir);
// Whether a PIN was set: a damaged file counts.
bool is_set(const std::filesystem::path& lock_dir);
// Through "lock.json.tmp" (0600 when created) renamed over "lock.json".
velmar_core::Status save(const std::filesystem::path& lock_dir, const Stored& record);
// Exactly six ASCII digits, else "PIN: ровно 6 цифр"; a new PIN ends any lock-out.
velmar_core::Status set_pin(const std::filesystem::path& lock_dir, std::string_view pin);
Verdict check(const std::filesystem::path& lock_dir, std::string_view pin, std::uint64_t now);

// The same with the folder's mutex already held by the caller.
velmar_core::Status set_pin_held(const std::filesystem::path& lock_dir, std::string_view pin);
Verdict check_held(const std::filesystem::path& lock_dir, std::string_view pin, std::uint64_t now);

// The Touch ID prompt of this computer (blocks up to two minutes; run it on a blocking thread).
velmar_core::Result<bool> biometric_prompt(std::string_view reason);

// Seconds until the record's lock-out ends, rounded up; 0 when it has ended. Never more than the
// lock-out's own length, whatever the clock did since it began.
std::uint64_t wait_secs(const Stored& record, std::uint64_t now);

// What the lock screen says when the file is damaged.
inline constexpr std::string_view kDamagedText =
    "Файл с PIN-кодом повреждён, и PIN нельзя проверить. Нажмите «Забыли PIN?».";

}  // namespace velmar_lib::lock

namespace velmar_lib {

// The data folder for the server accounts' lock; its "local-profile", created with its parents
// at every call, for the local storage's.
velmar_core::Result<std::filesystem::path> lock_dir(bool local);

}  // namespace velmar_lib
