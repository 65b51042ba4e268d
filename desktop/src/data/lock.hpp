#pragma once

// The application lock: a 6-digit PIN kept as an Argon2id hash in "lock.json" of a lock folder
// (the data folder for the server accounts, its "local-profile" for the local storage), checked
// with throttling that survives a restart.
//
// "lock.json" is one compact JSON object {"hash": PHC string, "len": digits, "fails": wrong entries
// since the last right one, "until_ms": end of the lock-out in ms since 1970, 0 = none}; unknown
// members are ignored. It is replaced as a whole by a rename. Every read-change-write of one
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

struct Verdict {
    enum class Kind { NoLock, Ok, Wrong, Wait };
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

// None when the file is missing, unreadable, unparsable or its hash is empty.
std::optional<Stored> load(const std::filesystem::path& lock_dir);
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

// Seconds until the record's lock-out ends, rounded up; 0 when it has ended.
std::uint64_t wait_secs(const Stored& record, std::uint64_t now);

}  // namespace velmar_lib::lock

namespace velmar_lib {

// The data folder for the server accounts' lock; its "local-profile", created with its parents
// at every call, for the local storage's.
velmar_core::Result<std::filesystem::path> lock_dir(bool local);

}  // namespace velmar_lib
