/*
 * Checks how `biometric::prompt` turns a reply given through a callback into a plain result within
 * a time limit. A fake sensor answers at once, answers later from another thread, keeps the
 * handler without calling it, or lets it go. The result is true, false or an error text, and the
 * last test asks the real system sensor instead of the fake.
 */
#include "platform/biometric.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "data/lock.hpp"

namespace biometric = velmar_lib::biometric;
using namespace std::chrono_literals;

namespace {

// Answers with a fixed reply, later on a thread of its own, or never.
class FakeBiometric final : public biometric::Biometric {
public:
    enum class Mode { Reply, Late, Keep, Drop };
    explicit FakeBiometric(Mode m, biometric::Reply r = {}) : mode(m), reply(std::move(r)) {}
    // A std::thread destroyed while joinable ends the process, so the late answer is waited for
    // even if a test has already failed.
    ~FakeBiometric() override {
        if (worker.joinable()) worker.join();
    }
    bool can_evaluate() override { return true; }
    void evaluate(std::string reason, biometric::ReplyHandler handler) override {
        asked = reason;
        switch (mode) {
            case Mode::Reply:
                handler(reply);
                break;
            case Mode::Late:
                // The handler and the reply are captured by value, because the parameters of
                // `evaluate` are gone by the time the thread wakes.
                worker = std::thread([handler, r = reply] {
                    std::this_thread::sleep_for(50ms);
                    handler(r);
                });
                break;
            case Mode::Keep:
                // Holding the handler keeps an answer possible, so `prompt` can end only by its
                // time limit.
                kept = handler;
                break;
            // The handler was passed by value and no copy is kept, so it is destroyed once the
            // call ends and no answer can come.
            case Mode::Drop:
                break;
        }
    }

    Mode mode;
    biometric::Reply reply;
    std::string asked;
    biometric::ReplyHandler kept;
    std::thread worker;
};

// Puts the three outcomes into one string, so a table row can expect "true", "false" or the exact
// error text.
std::string text_of(const velmar_core::Result<bool>& r) {
    if (!r.ok()) return r.error().to_string();
    return *r ? "true" : "false";
}

}  // namespace

TEST(Biometric, RepliesMapToRecognisedCancelOrError) {
    struct Case {
        biometric::Reply reply;
        const char* expected;
    };
    // A failure without a code means not recognised. Codes -2, -3, -4 and -9 also give false, with
    // their message dropped. Codes -1 and -8 become errors carrying the code and the message, so a
    // caller can show the reason.
    const Case cases[] = {
        {{true, std::nullopt, ""}, "true"},
        {{false, std::nullopt, ""}, "false"},
        {{false, -2, "cancelled"}, "false"},
        {{false, -3, "fallback"}, "false"},
        {{false, -4, "system"}, "false"},
        {{false, -9, "app"}, "false"},
        {{false, -1, "Отпечаток не распознан"}, "Touch ID (-1): Отпечаток не распознан"},
        {{false, -8, "locked out"}, "Touch ID (-8): locked out"},
    };
    for (const Case& c : cases) {
        FakeBiometric fake(FakeBiometric::Mode::Reply, c.reply);
        EXPECT_EQ(text_of(biometric::prompt(fake, "Разблокировать Velmar", 5s)), c.expected);
        EXPECT_EQ(fake.asked, "Разблокировать Velmar");
    }
}

TEST(Biometric, AnswerFromAnotherThreadIsAwaited) {
    FakeBiometric fake(FakeBiometric::Mode::Late, {true, std::nullopt, ""});
    EXPECT_EQ(text_of(biometric::prompt(fake, "r", 60s)), "true");
}

TEST(Biometric, NoAnswerInTimeOrADroppedHandlerIsAnError) {
    FakeBiometric silent(FakeBiometric::Mode::Keep);
    EXPECT_EQ(text_of(biometric::prompt(silent, "r", 100ms)), "Touch ID: нет ответа");
    silent.kept({true, std::nullopt, ""});  // too late: nobody listens, nothing breaks

    FakeBiometric dropped(FakeBiometric::Mode::Drop);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(biometric::prompt(dropped, "r", 60s)), "Touch ID: нет ответа");
    // The limit passed above is 60 seconds, so ending within 30 shows that `prompt` noticed the
    // lost handler and did not sit out the time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "no wait for a gone handler";
}

// Holds only on a machine without a usable sensor; elsewhere the second check would raise a real
// prompt.
TEST(Biometric, ThisComputerHasNoTouchId) {
    EXPECT_FALSE(biometric::system_biometric().can_evaluate());
    EXPECT_EQ(text_of(velmar_lib::lock::biometric_prompt("Разблокировать Velmar")),
              "Touch ID (-6): биометрия недоступна на этом компьютере");
}
