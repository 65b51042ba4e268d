// The stand-in for LocalAuthentication on a computer without Touch ID: the biometrics policy can
// never be evaluated, and a prompt is answered at once with the system's "biometry not
// available" error (code -6), so the lock screen offers the PIN instead.

#include "platform/biometric.hpp"

namespace velmar_lib::biometric {

namespace {

constexpr int kBiometryNotAvailable = -6;

class LocalAuthentication final : public Biometric {
public:
    bool can_evaluate() override { return false; }
    void evaluate(std::string, ReplyHandler reply) override {
        reply(Reply{false, kBiometryNotAvailable, "биометрия недоступна на этом компьютере"});
    }
};

}  // namespace

Biometric& system_biometric() {
    static LocalAuthentication context;
    return context;
}

}  // namespace velmar_lib::biometric
