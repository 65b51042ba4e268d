/*
 * Keeps a PIN as an Argon2 hash in lock.json, together with the count of wrong entries and the
 * moment a lock-out ends. A check loads the record, answers from its state and writes the new
 * count back, so the whole sequence has to run under the folder's mutex. The functions ending in
 * "_held" expect the caller to have it from hold, while set_pin and check take it themselves. A
 * record that cannot be understood counts as a lock and not as its absence.
 */
#include "data/lock.hpp"

#include <argon2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/safe_write.hpp"
#include "base/state.hpp"
#include "platform/biometric.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/random.hpp"

namespace velmar_lib::lock {

using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;
namespace fs = std::filesystem;

namespace {

// These costs apply to new hashes only: the encoded string carries its own, so changing them
// leaves stored PINs usable.
constexpr std::uint32_t kIterations = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kParallelism = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::uint32_t kFreeTries = 5;
constexpr std::uint64_t kLongestLockoutSecs = 900;
// The wrong entries from which every lock-out is the longest.
constexpr std::uint32_t kLongestLockoutFails = kFreeTries + 5;
// A record is about 150 bytes; a file far larger is not one.
constexpr std::size_t kMaxFileBytes = 4096;

fs::path lock_file(const fs::path& dir) { return dir / "lock.json"; }

// A member that must be a whole number within [0, max] when present.
template <class T>
bool read_unsigned(const nlohmann::json& doc, const char* key, T& out) {
    auto it = doc.find(key);
    // A missing member keeps the default the caller's record already has.
    if (it == doc.end()) return true;
    if (!it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // A number too large for the member makes the record damaged and is not cut down: 300 does
        // not become 44 in an 8-bit field.
        if (value > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(value);
        return true;
    }
    const auto value = it->get<std::int64_t>();
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max())
        return false;
    out = static_cast<T>(value);
    return true;
}

Loaded damaged(std::string hash) {
    // Keeps whatever hash could be read, since check_held can still verify a PIN against it, and
    // sets the count at which the lock-out is longest.
    return {Loaded::State::Damaged, Stored{std::move(hash), kPinLength, kLongestLockoutFails, 0}};
}

Loaded parse_record(const std::string& text) {
    // Parsing without exceptions: bad text comes back as a discarded value.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return damaged("");
    auto hash = doc.find("hash");
    if (hash == doc.end() || !hash->is_string()) return damaged("");
    Stored record;
    record.hash = hash->get<std::string>();
    if (record.hash.empty()) return damaged("");
    // A length of 0 is accepted besides 4 to 8. The hash is handed on to damaged, so one bad
    // number does not make the PIN useless.
    if (!read_unsigned(doc, "len", record.len) || !read_unsigned(doc, "fails", record.fails) ||
        !read_unsigned(doc, "until_ms", record.until_ms) ||
        (record.len != 0 && (record.len < 4 || record.len > 8)))
        return damaged(std::move(record.hash));
    return {Loaded::State::Set, std::move(record)};
}

bool is_pin_form(std::string_view pin) {
    if (pin.size() != kPinLength) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

Result<std::string> hash_pin(std::string_view pin) {
    std::array<unsigned char, kSaltBytes> salt{};
    // A fresh salt each time: the same PIN set twice gives two different strings.
    velmar_core::random_bytes(salt);
    std::string encoded(
        argon2_encodedlen(kIterations, kMemoryKib, kParallelism, kSaltBytes, kHashBytes, Argon2_id),
        '\0');
    const int rc =
        argon2id_hash_encoded(kIterations, kMemoryKib, kParallelism, pin.data(), pin.size(),
                              salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return Error::message(argon2_error_message(rc));
    // The length from argon2_encodedlen has room for the closing NUL, so the string is cut there
    // before it is stored.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

// Verified with the variant the PHC string names; a string of no known variant is a wrong PIN.
bool pin_matches(const std::string& phc, std::string_view pin) {
    argon2_type type;
    if (phc.starts_with("$argon2id$"))
        type = Argon2_id;
    else if (phc.starts_with("$argon2i$"))
        type = Argon2_i;
    else if (phc.starts_with("$argon2d$"))
        type = Argon2_d;
    else
        return false;
    // Salt and costs are read from the string itself, not from the constants above.
    return argon2_verify(phc.c_str(), pin.data(), pin.size(), type) == ARGON2_OK;
}

// 30 s from the 5th wrong entry on, doubling per entry, at most 15 minutes.
std::uint64_t lockout_secs(std::uint32_t fails) {
    // Needs fails of at least kFreeTries, or the subtraction wraps. 5 gives 30 s, 6 gives 60 s, 9
    // gives 480 s, and 10 gives 960 s, which is cut to 900.
    const std::uint32_t doublings = std::min<std::uint32_t>(fails - kFreeTries, 5);
    return std::min<std::uint64_t>(30ull << doublings, kLongestLockoutSecs);
}

// The longest a lock-out of this record may still last from any moment.
std::uint64_t lockout_cap_ms(const Stored& record) {
    // Below five wrong entries no lock-out is due, so an end time found in such a record is
    // bounded by the general maximum.
    return 1000 * (record.fails >= kFreeTries ? lockout_secs(record.fails) : kLongestLockoutSecs);
}

}  // namespace

std::string Stored::to_json_text() const {
    velmar_core::json::Writer w;
    w.begin_object()
        .field("hash", hash)
        .field("len", len)
        .field("fails", fails)
        .field("until_ms", until_ms)
        .end_object();
    return std::move(w).text();
}

std::uint64_t now_ms() {
    // Wall-clock time, because until_ms is stored and must keep its meaning after a restart.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One mutex per folder, for this process only. It is not recursive: code that has it must call the
// "_held" functions, as check or set_pin would take it again.
std::unique_lock<std::mutex> hold(const fs::path& lock_dir) {
    static std::mutex table_lock;
    static std::map<std::string, std::mutex> by_folder;  // entries never go: stable addresses
    std::error_code ec;
    // Different spellings of one folder must lead to the same mutex, so the path is resolved
    // first, even if its last parts do not exist yet.
    fs::path key = fs::weakly_canonical(lock_dir, ec);
    if (ec) key = fs::absolute(lock_dir, ec).lexically_normal();
    std::mutex* folder;
    {
        // The table is locked for the lookup only; waiting for one folder's mutex does not hold up
        // callers of another.
        std::lock_guard guard(table_lock);
        folder = &by_folder[key.string()];
    }
    return std::unique_lock<std::mutex>(*folder);
}

Loaded load(const fs::path& lock_dir) {
    const velmar_core::files::Contents text =
        velmar_core::files::read_regular(lock_file(lock_dir), kMaxFileBytes);
    // Only a file that does not exist means no lock. Any other failure, such as a denied read, is
    // damage, so the lock does not vanish with it.
    if (text.failure != 0) return text.failure == ENOENT ? Loaded{} : damaged("");
    return parse_record(text.bytes);
}

bool is_set(const fs::path& lock_dir) { return load(lock_dir).state != Loaded::State::Absent; }

Status save(const fs::path& lock_dir, const Stored& record) {
    // The temporary name is fixed, so two saves at once would write to the same file: callers hold
    // the folder's mutex.
    return safe_write::replace_file(lock_file(lock_dir), lock_dir / "lock.json.tmp",
                                    record.to_json_text(), 0600, false);
}

Status set_pin_held(const fs::path& lock_dir, std::string_view pin) {
    if (!is_pin_form(pin))
        return Error::message("PIN: ровно " + std::to_string(kPinLength) + " цифр");
    // Hashed before anything is written, so a failure leaves the old PIN in force; success also
    // clears the count and any lock-out.
    VTRY_ASSIGN(std::string hash, hash_pin(pin));
    return save(lock_dir, Stored{hash, static_cast<std::uint8_t>(kPinLength), 0, 0});
}

Status set_pin(const fs::path& lock_dir, std::string_view pin) {
    auto guard = hold(lock_dir);
    return set_pin_held(lock_dir, pin);
}

std::uint64_t wait_secs(const Stored& record, std::uint64_t now) {
    if (now >= record.until_ms) return 0;
    // Rounded up, so that a remaining 1 ms shows as 1 s and 1500 ms as 2 s, and 0 means that no
    // wait is left.
    return (std::min(record.until_ms - now, lockout_cap_ms(record)) + 999) / 1000;
}

// The caller must hold the folder's mutex: two checks reading the same count would otherwise
// record two wrong entries as one.
Verdict check_held(const fs::path& lock_dir, std::string_view pin, std::uint64_t now) {
    Loaded loaded = load(lock_dir);
    if (loaded.state == Loaded::State::Absent) return {Verdict::Kind::NoLock};
    std::optional<Stored> record = std::move(loaded.record);
    if (loaded.state == Loaded::State::Damaged) {
        // Without a hash no PIN could ever match, so waiting would not help and the damage itself
        // is the answer.
        if (record->hash.empty()) return {Verdict::Kind::Damaged};
        // Written back whole at once, so that the lock-out runs from now and not from each look.
        record->until_ms = now + kLongestLockoutSecs * 1000;
        (void)save(lock_dir, *record);
        return {Verdict::Kind::Wait, 0, kLongestLockoutSecs};
    }
    // A clock set back during a lock-out would stretch it by as much: what is left is cut to
    // the lock-out's own length, and written so that it ends.
    if (now < record->until_ms && record->until_ms - now > lockout_cap_ms(*record)) {
        record->until_ms = now + lockout_cap_ms(*record);
        (void)save(lock_dir, *record);
    }
    // During a lock-out the PIN is not even compared: the right one has to wait as well, and a
    // wrong one does not add to the count.
    if (now < record->until_ms) return {Verdict::Kind::Wait, 0, wait_secs(*record, now)};
    if (pin_matches(record->hash, pin)) {
        // The usual unlock, with nothing to reset, writes no file.
        if (record->fails != 0 || record->until_ms != 0) {
            record->fails = 0;
            record->until_ms = 0;
            (void)save(lock_dir, *record);
        }
        return {Verdict::Kind::Ok};
    }
    // Stops at the largest value; wrapping to 0 would hand back the free tries.
    if (record->fails < std::numeric_limits<std::uint32_t>::max()) ++record->fails;
    std::optional<std::uint64_t> lockout;
    if (record->fails >= kFreeTries) lockout = lockout_secs(record->fails);
    // A fifth wrong entry at 1,000,000 ms sets the end to 1,030,000 ms. The count stays after the
    // lock-out, so the next wrong entry locks for 60 s.
    record->until_ms = lockout ? now + *lockout * 1000 : 0;
    (void)save(lock_dir, *record);
    if (lockout) return {Verdict::Kind::Wait, 0, *lockout};
    // The count is below kFreeTries here, so this cannot wrap: 4 tries are left after the first
    // wrong entry, 1 after the fourth.
    return {Verdict::Kind::Wrong, kFreeTries - record->fails, 0};
}

Verdict check(const fs::path& lock_dir, std::string_view pin, std::uint64_t now) {
    auto guard = hold(lock_dir);
    return check_held(lock_dir, pin, now);
}

Result<bool> biometric_prompt(std::string_view reason) {
    return biometric::prompt(biometric::system_biometric(), reason);
}

}  // namespace velmar_lib::lock

namespace velmar_lib {

velmar_core::Result<std::filesystem::path> lock_dir(bool local) {
    using velmar_core::error::Error;
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    // An account's lock lies in the data folder itself and the local storage's in a folder of its
    // own, so each has its own lock.json and its own mutex.
    if (!local) return dir;
    const std::filesystem::path profile = dir / "local-profile";
    std::error_code ec;
    // A folder that is already there is no error.
    std::filesystem::create_directories(profile, ec);
    if (ec) return Error::message(err(ec));
    return profile;
}

}  // namespace velmar_lib
