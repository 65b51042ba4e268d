#include "data/lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "data/lock_commands.hpp"
#include "platform/biometric.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"

namespace lock = velmar_lib::lock;
namespace fs = std::filesystem;
using Kind = lock::Verdict::Kind;
using velmar_test::must;
using velmar_test::TempDir;

namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

class LockTest : public ::testing::Test {
protected:
    std::string file_text() { return velmar_test::read_file(dir.path() / "lock.json"); }
    lock::Stored stored() { return lock::load(dir.path()).value(); }
    TempDir dir;
};

lock::Verdict wrong(std::uint32_t left) { return {Kind::Wrong, left, 0}; }
lock::Verdict wait(std::uint64_t secs) { return {Kind::Wait, 0, secs}; }

}  // namespace

TEST_F(LockTest, StoresAnArgon2idPhcStringInAPrivateFile) {
    must(lock::set_pin(dir.path(), "123456"));
    const lock::Stored record = stored();
    EXPECT_TRUE(record.hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << record.hash;
    // 16 bytes of salt and 32 of hash, unpadded base64.
    const std::string tail = record.hash.substr(record.hash.find("p=1$") + 4);
    EXPECT_EQ(tail.find('$'), 22u) << tail;
    EXPECT_EQ(tail.size(), 22u + 1 + 43u) << tail;
    EXPECT_EQ(file_text(), R"({"hash":")" + record.hash + R"(","len":6,"fails":0,"until_ms":0})");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "lock.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir.path() / "lock.json.tmp"));

    must(lock::set_pin(dir.path(), "123456"));
    EXPECT_NE(stored().hash, record.hash) << "a fresh salt for every PIN";
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Ok});
}

TEST_F(LockTest, RefusesEverythingButSixAsciiDigits) {
    for (const char* pin : {"12345", "1234567", "12a456", "١٢٣٤٥٦", "", "12345 "}) {
        auto set = lock::set_pin(dir.path(), pin);
        ASSERT_FALSE(set.ok()) << pin;
        EXPECT_EQ(set.error().to_string(), "PIN: ровно 6 цифр");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "lock.json"));
}

TEST_F(LockTest, ThrottlesWrongEntriesOnTheClock) {
    must(lock::set_pin(dir.path(), "123456"));
    std::uint64_t now = kNow;
    for (std::uint32_t left : {4u, 3u, 2u, 1u})
        EXPECT_EQ(lock::check(dir.path(), "000000", now), wrong(left));
    EXPECT_EQ(lock::check(dir.path(), "000000", now), wait(30));
    EXPECT_EQ(stored().until_ms, now + 30'000);

    const std::string during = file_text();
    EXPECT_EQ(lock::check(dir.path(), "123456", now + 10'000), wait(20)) << "the PIN is not read";
    EXPECT_EQ(lock::check(dir.path(), "000000", now + 10'000), wait(20));
    EXPECT_EQ(file_text(), during);

    // Each wrong entry after a lock-out doubles it, up to 15 minutes.
    for (std::uint64_t secs : {60u, 120u, 240u, 480u, 900u, 900u, 900u}) {
        now = stored().until_ms;
        EXPECT_EQ(lock::check(dir.path(), "000000", now), wait(secs));
    }
    EXPECT_EQ(stored().fails, 12u);
    now = stored().until_ms;
    EXPECT_EQ(lock::check(dir.path(), "123456", now), lock::Verdict{Kind::Ok});
    EXPECT_EQ(stored().fails, 0u);
    EXPECT_EQ(stored().until_ms, 0u);
}

TEST_F(LockTest, WaitIsRoundedUpToWholeSeconds) {
    must(lock::set_pin(dir.path(), "123456"));
    lock::Stored record = stored();
    record.fails = 5;
    record.until_ms = kNow + 1001;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), wait(2));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow + 1), wait(1));
    EXPECT_EQ(lock::wait_secs(record, kNow + 1001), 0u);
}

TEST_F(LockTest, RightPinWritesOnlyWhenThereIsSomethingToClear) {
    must(lock::set_pin(dir.path(), "123456"));
    const auto inode = [&] {
        struct stat st {};
        ::stat((dir.path() / "lock.json").c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Ok});
    EXPECT_EQ(inode(), before) << "a save renames a new file in";

    lock::Stored record = stored();
    record.fails = 3;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Ok});
    EXPECT_EQ(stored().fails, 0u);
}

TEST_F(LockTest, UnusableFilesCountAsNoLock) {
    const fs::path file = dir.path() / "lock.json";
    EXPECT_EQ(lock::check(dir.path(), "1", kNow), lock::Verdict{Kind::NoLock});
    for (const char* text : {"", "not json", "[]", R"({"len":6})", R"({"hash":""})",
                             R"({"hash":5})", R"({"hash":"x","len":300})",
                             R"({"hash":"x","fails":-1})", R"({"hash":"x","until_ms":1.5})"}) {
        velmar_test::write_file(file, text);
        EXPECT_FALSE(lock::is_set(dir.path())) << text;
        EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::NoLock}) << text;
    }
    velmar_test::write_file(file, R"({"hash":"x","extra":[1]})");
    ASSERT_TRUE(lock::is_set(dir.path()));
    EXPECT_EQ(stored().len, 0u);
}

TEST_F(LockTest, HashThatIsNoPhcStringMakesEveryEntryWrong) {
    velmar_test::write_file(dir.path() / "lock.json", R"({"hash":"plain text","len":6})");
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), wrong(4));
    EXPECT_EQ(lock::check(dir.path(), "plain text", kNow), wrong(3));
}

// No wrong entry is lost when checks of one folder arrive at once.
TEST_F(LockTest, ConcurrentChecksCountEveryWrongEntry) {
    for (int round = 0; round < 3; ++round) {
        must(lock::set_pin(dir.path(), "123456"));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] { (void)lock::check(dir.path(), "000000", kNow); });
        for (auto& th : threads) th.join();
        EXPECT_EQ(stored().fails, 4u) << "round " << round;
    }
}

// A PIN reset while another thread checks: no check writes back the old PIN, and every wrong
// entry after the reset is counted.
TEST_F(LockTest, ResetRacingHundredChecksLosesNothing) {
    must(lock::set_pin(dir.path(), "111111"));
    std::vector<lock::Verdict> verdicts;
    std::atomic<int> done{0};
    std::thread checker([&] {
        for (int i = 1; i <= 100; ++i) {
            // Each entry comes long after the previous lock-out ended.
            verdicts.push_back(lock::check(dir.path(), "000000", kNow + i * 1'000'000'000ull));
            done.store(i);
        }
    });
    while (done.load() < 10) std::this_thread::yield();
    must(lock::set_pin(dir.path(), "222222"));
    checker.join();

    std::size_t last_restart = 0;
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        if (verdicts[i] == wrong(4)) last_restart = i;
    ASSERT_GT(last_restart, 0u) << "the reset cleared the count";
    EXPECT_EQ(stored().fails, verdicts.size() - last_restart);
    EXPECT_EQ(lock::check(dir.path(), "111111", kNow * 10), wait(900));
    lock::Stored record = stored();
    record.until_ms = 0;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "222222", kNow), lock::Verdict{Kind::Ok});
}

namespace {

class LockCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", home.path().c_str(), 1); }
    fs::path data() { return home.path() / "app.velmar.desktop"; }
    TempDir home;
};

}  // namespace

TEST_F(LockCommandsTest, LocalLockLivesInItsOwnFolder) {
    EXPECT_FALSE(fs::exists(data() / "local-profile"));
    const velmar_lib::LockStatus status = must(velmar_lib::lock_status(true));
    EXPECT_TRUE(fs::is_directory(data() / "local-profile"));
    EXPECT_EQ(status.to_json_text(), R"({"set":false,"len":0,"wait_secs":0,"biometric":false})");

    EXPECT_EQ(must(velmar_lib::lock_set("123456", std::nullopt, true)).to_json_text(),
              R"({"result":"ok","left":0,"secs":0})");
    EXPECT_TRUE(fs::exists(data() / "local-profile" / "lock.json"));
    EXPECT_FALSE(must(velmar_lib::lock_status(std::nullopt)).set) << "the accounts' lock is apart";
    EXPECT_EQ(must(velmar_lib::lock_status(true)).len, 6u);
    EXPECT_EQ(must(velmar_lib::lock_check("000000", std::nullopt)).result,
              velmar_lib::LockVerdict::Outcome::Ok)
        << "no lock answers ok";
}

TEST_F(LockCommandsTest, ChangingOrClearingNeedsTheCurrentPin) {
    must(velmar_lib::lock_set("123456", std::nullopt, false));
    const auto refused = must(velmar_lib::lock_set("654321", std::nullopt, false));
    EXPECT_EQ(refused.to_json_text(), R"({"result":"wrong","left":4,"secs":0})");
    EXPECT_EQ(must(velmar_lib::lock_check("123456", false)).result,
              velmar_lib::LockVerdict::Outcome::Ok);
    auto bad_pin = velmar_lib::lock_set("12", std::string("123456"), false);
    ASSERT_FALSE(bad_pin.ok());
    EXPECT_EQ(bad_pin.error().to_string(), "PIN: ровно 6 цифр");
    must(velmar_lib::lock_set("654321", std::string("123456"), false));

    EXPECT_EQ(must(velmar_lib::lock_clear("123456", false)).result,
              velmar_lib::LockVerdict::Outcome::Wrong);
    EXPECT_TRUE(must(velmar_lib::lock_status(false)).set);
    EXPECT_EQ(must(velmar_lib::lock_clear("654321", false)).result,
              velmar_lib::LockVerdict::Outcome::Ok);
    EXPECT_FALSE(must(velmar_lib::lock_status(false)).set);
}

TEST_F(LockCommandsTest, StatusRoundsTheRemainingLockOutUp) {
    const fs::path dir = must(velmar_lib::lock_dir(false));
    must(lock::set_pin(dir, "123456"));
    lock::Stored record = lock::load(dir).value();
    record.fails = 5;
    record.until_ms = lock::now_ms() + 29'500;
    must(lock::save(dir, record));
    const velmar_lib::LockStatus status = must(velmar_lib::lock_status(false));
    EXPECT_TRUE(status.wait_secs == 30u || status.wait_secs == 29u) << status.wait_secs;
}
