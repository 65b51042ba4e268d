#pragma once

// Touch ID: whether the computer can check the user's fingerprint, and the prompt that asks for
// it. The system's answer arrives on a thread of its own through a reply handler; the prompt
// waits for it on a blocking thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::biometric {

// The system's answer: success, or failure with an error (code and localised description), or
// failure without one.
struct Reply {
    bool success = false;
    std::optional<int> code;
    std::string description;
};

using ReplyHandler = std::function<void(Reply)>;

// The platform's biometric check (LocalAuthentication's biometrics policy).
class Biometric {
public:
    virtual ~Biometric() = default;
    virtual bool can_evaluate() = 0;
    // Calls `reply` once, on any thread, or drops it unanswered.
    virtual void evaluate(std::string reason, ReplyHandler reply) = 0;
};

// This computer's biometric check.
Biometric& system_biometric();

inline constexpr std::chrono::seconds kPromptWait{120};

// True when recognised, false on a cancel (by the user, the fallback button, the system or the
// application) or a failure without an error; else "Touch ID (<code>): <description>"; no answer
// within `wait` (or a dropped handler): "Touch ID: нет ответа".
velmar_core::Result<bool> prompt(Biometric& biometric, std::string_view reason,
                                 std::chrono::milliseconds wait = kPromptWait);

}  // namespace velmar_lib::biometric
