/*
 * Each command resolves the lock folder first, then turns what the lock operations report into an
 * answer for its caller. Setting and clearing a PIN take the folder's mutex before the check and
 * keep it to the end, so the record that was checked is the one that gets changed. When the check
 * refuses, both answer just as a plain lock_check would.
 */
#include "data/lock_commands.hpp"

#include <unistd.h>

#include "data/lock.hpp"
#include "platform/biometric.hpp"

namespace velmar_lib {

using velmar_core::Result;

namespace {

// NoLock answers Ok like a right PIN, since there is nothing to refuse. A damaged file becomes an
// error with a text for the user instead of an outcome.
Result<LockVerdict> answer(const lock::Verdict& verdict) {
    switch (verdict.kind) {
        case lock::Verdict::Kind::Damaged:
            return velmar_core::error::Error::message(std::string(lock::kDamagedText));
        case lock::Verdict::Kind::Wrong:
            return LockVerdict{LockVerdict::Outcome::Wrong, verdict.left, 0};
        case lock::Verdict::Kind::Wait:
            return LockVerdict{LockVerdict::Outcome::Wait, 0, verdict.secs};
        case lock::Verdict::Kind::Ok:
        case lock::Verdict::Kind::NoLock:
            break;
    }
    return LockVerdict{LockVerdict::Outcome::Ok, 0, 0};
}

// NoLock is not a refusal, so a first PIN can be set with no current one.
bool refused(const lock::Verdict& verdict) {
    return verdict.kind == lock::Verdict::Kind::Wrong ||
           verdict.kind == lock::Verdict::Kind::Wait ||
           verdict.kind == lock::Verdict::Kind::Damaged;
}

}  // namespace

Result<LockStatus> lock_status(std::optional<bool> local) {
    VTRY_ASSIGN(std::filesystem::path dir, lock_dir(local.value_or(false)));
    LockStatus status;
    const lock::Loaded loaded = lock::load(dir);
    if (loaded.state != lock::Loaded::State::Absent) {
        status.set = true;
        status.damaged = loaded.state == lock::Loaded::State::Damaged;
        status.len = loaded.record.len;
        // A damaged file's lock-out begins at the first entry.
        status.wait_secs = status.damaged ? 0 : lock::wait_secs(loaded.record, lock::now_ms());
    }
    status.biometric = biometric::system_biometric().can_evaluate();
    return status;
}

Result<LockVerdict> lock_check(std::string_view pin, std::optional<bool> local) {
    VTRY_ASSIGN(std::filesystem::path dir, lock_dir(local.value_or(false)));
    return answer(lock::check(dir, pin, lock::now_ms()));
}

Result<LockVerdict> lock_set(std::string_view pin, const std::optional<std::string>& current,
                             std::optional<bool> local) {
    VTRY_ASSIGN(std::filesystem::path dir, lock_dir(local.value_or(false)));
    // The mutex is not recursive: until `held` goes, only the _held forms may be called.
    auto held = lock::hold(dir);
    const lock::Verdict verdict = lock::check_held(dir, current.value_or(""), lock::now_ms());
    if (refused(verdict)) return answer(verdict);
    // A malformed new PIN fails only here, after `current` has passed.
    VTRY(lock::set_pin_held(dir, pin));
    return LockVerdict{};
}

Result<LockVerdict> lock_clear(std::string_view pin, std::optional<bool> local) {
    VTRY_ASSIGN(std::filesystem::path dir, lock_dir(local.value_or(false)));
    auto held = lock::hold(dir);
    const lock::Verdict verdict = lock::check_held(dir, pin, lock::now_ms());
    if (refused(verdict)) return answer(verdict);
    ::unlink((dir / "lock.json").c_str());
    return LockVerdict{};
}

}  // namespace velmar_lib
