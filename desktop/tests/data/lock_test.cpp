/*
 * Checks the PIN lock on two levels: the lock functions that work on one folder's lock.json, and
 * the commands that choose the folder and turn verdicts into answers. The whole state is the
 * record in the file, made of the hash, the PIN length, the count of wrong entries and the end of
 * the lock-out. A check loads that record, judges the entry and saves when something changed. The
 * lower level takes the time as an argument, so lock-outs of many minutes pass without sleeping.
 * Threads, clock changes and damaged files are tried against the same file.
 */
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

// A fixed time in milliseconds, large enough that a day can be subtracted without the unsigned
// value wrapping.
constexpr std::uint64_t kNow = 1'700'000'000'000;

class LockTest : public ::testing::Test {
protected:
    std::string file_text() { return velmar_test::read_file(dir.path() / "lock.json"); }
    // Gives the record whatever state the load ended in. Tests that must tell a damaged file from
    // a whole one ask load() for its state.
    lock::Stored stored() { return lock::load(dir.path()).record; }
    TempDir dir;
};

// A verdict holds the kind, the entries left and the seconds to wait. The number that does not
// apply is 0, so comparing whole verdicts checks that too.
lock::Verdict wrong(std::uint32_t left) { return {Kind::Wrong, left, 0}; }
lock::Verdict wait(std::uint64_t secs) { return {Kind::Wait, 0, secs}; }

}  // namespace

TEST_F(LockTest, StoresAnArgon2idPhcStringInAPrivateFile) {
    must(lock::set_pin(dir.path(), "123456"));
    const lock::Stored record = stored();
    // The prefix fixes the cost of a guess: m is memory in KiB, t the number of passes, p the
    // lanes.
    EXPECT_TRUE(record.hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << record.hash;
    // 16 bytes of salt and 32 of hash, unpadded base64.
    const std::string tail = record.hash.substr(record.hash.find("p=1$") + 4);
    // Base64 carries 6 bits a character, so 128 bits of salt take 22 characters and 256 bits of
    // hash take 43, with one '$' between them.
    EXPECT_EQ(tail.find('$'), 22u) << tail;
    EXPECT_EQ(tail.size(), 22u + 1 + 43u) << tail;
    // The text is compared whole, so renaming, adding or reordering a member fails here.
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
    // The fourth entry is six Arabic-Indic digits, which are digits in Unicode but take two bytes
    // each in UTF-8. The last has six characters, but one is a space.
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
    // Four wrong entries count down from 4 to 1. The fifth answers with a wait of 30 seconds
    // instead of "wrong, 0 left".
    for (std::uint32_t left : {4u, 3u, 2u, 1u})
        EXPECT_EQ(lock::check(dir.path(), "000000", now), wrong(left));
    EXPECT_EQ(lock::check(dir.path(), "000000", now), wait(30));
    EXPECT_EQ(stored().until_ms, now + 30'000);

    const std::string during = file_text();
    // Ten seconds into the 30, 20 remain for the right PIN and the wrong one alike. Entries made
    // during a lock-out are not counted and do not extend it, so the file stays the same byte for
    // byte.
    EXPECT_EQ(lock::check(dir.path(), "123456", now + 10'000), wait(20)) << "the PIN is not read";
    EXPECT_EQ(lock::check(dir.path(), "000000", now + 10'000), wait(20));
    EXPECT_EQ(file_text(), during);

    // Each wrong entry after a lock-out doubles it, up to 15 minutes.
    for (std::uint64_t secs : {60u, 120u, 240u, 480u, 900u, 900u, 900u}) {
        // The end itself no longer belongs to the lock-out, so an entry at exactly until_ms is
        // judged. Doubling 480 would give 960, which the limit cuts to 900.
        now = stored().until_ms;
        EXPECT_EQ(lock::check(dir.path(), "000000", now), wait(secs));
    }
    // Five entries led to the first lock-out and seven more followed, which makes 12. The two made
    // during the lock-out are not among them.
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
    // 1001 ms left is shown as 2 seconds and 1000 ms as 1. Rounding down would show 0 while the
    // lock-out still runs.
    record.until_ms = kNow + 1001;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), wait(2));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow + 1), wait(1));
    EXPECT_EQ(lock::wait_secs(record, kNow + 1001), 0u);
}

TEST_F(LockTest, RightPinWritesOnlyWhenThereIsSomethingToClear) {
    must(lock::set_pin(dir.path(), "123456"));
    // The inode tells a save from no save even when the new bytes equal the old ones, which
    // comparing the text could not do.
    const auto inode = [&] {
        struct stat st {};
        ::stat((dir.path() / "lock.json").c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Ok});
    EXPECT_EQ(inode(), before) << "a save renames a new file in";

    lock::Stored record = stored();
    // Three wrong entries are too few for a lock-out, so the PIN is read at once and the count has
    // to be cleared.
    record.fails = 3;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Ok});
    EXPECT_EQ(stored().fails, 0u);
}

// Only a missing file means no PIN. A file that is no whole record keeps the lock: without a
// readable hash no PIN passes; with one, the first entry starts the longest lock-out.
TEST_F(LockTest, ADamagedFileKeepsTheLock) {
    const fs::path file = dir.path() / "lock.json";
    // With no file the answer is NoLock even for an entry that could never be a PIN, so the
    // missing lock is noticed before the entry is judged.
    EXPECT_EQ(lock::check(dir.path(), "1", kNow), lock::Verdict{Kind::NoLock});
    EXPECT_FALSE(lock::is_set(dir.path()));

    must(lock::set_pin(dir.path(), "123456"));
    const std::string hash = stored().hash;
    const std::string whole = file_text();
    // The texts are no JSON, the wrong kind of JSON, a missing, empty or non-string hash, and a
    // record cut in half. The last one is still valid JSON, since trailing spaces are allowed, so
    // only its size makes it damaged.
    for (const std::string& text :
         {std::string(), std::string("not json"), std::string("[]"), std::string(R"({"len":6})"),
          std::string(R"({"hash":""})"), std::string(R"({"hash":5})"),
          whole.substr(0, whole.size() / 2), whole + std::string(5000, ' ')}) {
        velmar_test::write_file(file, text);
        EXPECT_TRUE(lock::is_set(dir.path())) << text;
        EXPECT_EQ(lock::load(dir.path()).state, lock::Loaded::State::Damaged) << text;
        EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Damaged}) << text;
    }
    // Neither a pipe nor a folder at its name holds the reader or passes for no lock.
    fs::remove(file);
    // A plain blocking open of a pipe for reading waits until someone writes, so a reader that did
    // not guard against it would hang here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Damaged});
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), lock::Verdict{Kind::Damaged});
    fs::remove(file);

    // Here the hash is readable but one other member has the wrong type, is out of range or does
    // not fit a six-digit PIN. The PIN can still be verified, so the lock-out is imposed instead
    // of refusing for good.
    for (const std::string& member : {R"("fails":-1)", R"("len":300)", R"("until_ms":"0")",
                                      R"("until_ms":1.5)", R"("len":2)"}) {
        velmar_test::write_file(file, R"({"hash":")" + hash + R"(",)" + member + "}");
        EXPECT_EQ(lock::check(dir.path(), "123456", kNow), wait(900)) << member;
        // The first check writes a whole record in place of the bad one. Lock-outs run 30, 60,
        // 120, 240, 480 and 900 seconds from the fifth wrong entry on, so 10 is the smallest count
        // that stands for the longest.
        EXPECT_EQ(stored(), (lock::Stored{hash, 6, 10, kNow + 900'000})) << member;
        // Only one second is left, so the second check used the repaired record and did not start
        // the lock-out again.
        EXPECT_EQ(lock::check(dir.path(), "123456", kNow + 899'000), wait(1)) << member;
        EXPECT_EQ(lock::check(dir.path(), "123456", kNow + 900'000), lock::Verdict{Kind::Ok});
    }

    // Unknown members are ignored and a missing length reads as 0; neither makes the record
    // damaged.
    velmar_test::write_file(file, R"({"hash":"x","extra":[1]})");
    ASSERT_EQ(lock::load(dir.path()).state, lock::Loaded::State::Set);
    EXPECT_EQ(stored().len, 0u);
}

// A crash while saving leaves the old record or the new one: the new one goes to a file of its
// own that is renamed in, and the old file is never written.
TEST_F(LockTest, ARecordIsWrittenThroughATemporaryFileAndARename) {
    must(lock::set_pin(dir.path(), "123456"));
    const std::string before = file_text();
    const fs::path old = dir.path() / "old-record";
    // The hard link keeps the old file reachable after the rename. If a save wrote into lock.json
    // in place, the text read through this link would change as well.
    fs::create_hard_link(dir.path() / "lock.json", old);
    // A half-written temporary file from an earlier run must neither stop the next save nor be
    // taken for the record.
    velmar_test::write_file(dir.path() / "lock.json.tmp", "{\"hash\":\"left by a crash");
    EXPECT_EQ(lock::check(dir.path(), "000000", kNow), wrong(4));
    EXPECT_EQ(velmar_test::read_file(old), before);
    EXPECT_EQ(stored().fails, 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "lock.json.tmp"));
}

// The clock set back a day during a 30-second lock-out: the right PIN waits 30 seconds, not a
// day, and the lock-out then ends on the new clock.
TEST_F(LockTest, AClockSetBackNeverStretchesALockOut) {
    must(lock::set_pin(dir.path(), "123456"));
    for (int i = 0; i < 4; ++i) (void)lock::check(dir.path(), "000000", kNow);
    EXPECT_EQ(lock::check(dir.path(), "000000", kNow), wait(30));
    const std::uint64_t day_before = kNow - 86'400'000;
    // The stored end now lies a day and 30 seconds ahead. Five wrong entries earn 30 seconds, so
    // the wait is cut to that.
    EXPECT_EQ(lock::wait_secs(stored(), day_before), 30u);
    EXPECT_EQ(lock::check(dir.path(), "123456", day_before), wait(30));
    // The count goes down to 20 only because the check before it saved an end based on the new
    // clock. Without that save each check would answer 30 again and the lock-out would not end
    // until the old time came round.
    EXPECT_EQ(lock::check(dir.path(), "123456", day_before + 10'000), wait(20));
    EXPECT_EQ(lock::check(dir.path(), "123456", day_before + 30'000), lock::Verdict{Kind::Ok});

    // A record whose end is far off without enough wrong entries for any lock-out waits at most
    // the longest one.
    lock::Stored record = stored();
    // The right PIN has just cleared the count to 0, so no lock-out length follows from it and the
    // general limit of 900 seconds applies.
    record.until_ms = kNow + 86'400'000;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), wait(900));
}

TEST_F(LockTest, HashThatIsNoPhcStringMakesEveryEntryWrong) {
    velmar_test::write_file(dir.path() / "lock.json", R"({"hash":"plain text","len":6})");
    // A non-empty string that cannot be parsed as a hash does not make the file damaged. Entries
    // are judged wrong and counted as usual, and even the stored text itself does not pass.
    EXPECT_EQ(lock::check(dir.path(), "123456", kNow), wrong(4));
    EXPECT_EQ(lock::check(dir.path(), "plain text", kNow), wrong(3));
}

// No wrong entry is lost when checks of one folder arrive at once.
TEST_F(LockTest, ConcurrentChecksCountEveryWrongEntry) {
    // Setting the PIN again clears the count for each round. Four threads stay below the five
    // entries that start a lock-out, so none of them is turned away uncounted. If two checks
    // loaded the same record before either saved, the total would be less than 4.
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
    // Holds the reset back until ten checks are done, so there is a count to clear. The verdicts
    // are read only after join(), so the vector needs no lock.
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

    // The first wrong entry after a cleared count answers "4 left". That happens at index 0 and
    // again right after the reset, so the last such index marks the reset. If it is 12, entries 12
    // to 99 came after it and the count must be 100 - 12 = 88.
    std::size_t last_restart = 0;
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        if (verdicts[i] == wrong(4)) last_restart = i;
    ASSERT_GT(last_restart, 0u) << "the reset cleared the count";
    EXPECT_EQ(stored().fails, verdicts.size() - last_restart);
    // This time lies beyond every lock-out the loop caused, so the old PIN is judged, found wrong
    // and answered with the longest wait.
    EXPECT_EQ(lock::check(dir.path(), "111111", kNow * 10), wait(900));
    lock::Stored record = stored();
    // Ends the lock-out just started by hand, so the new PIN can be tried at kNow.
    record.until_ms = 0;
    must(lock::save(dir.path(), record));
    EXPECT_EQ(lock::check(dir.path(), "222222", kNow), lock::Verdict{Kind::Ok});
}

namespace {

// The commands take no folder but find it through XDG_DATA_HOME, so each test points that at its
// own temporary home.
class LockCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", home.path().c_str(), 1); }
    fs::path data() { return home.path() / "app.velmar.desktop"; }
    TempDir home;
};

}  // namespace

TEST_F(LockCommandsTest, LocalLockLivesInItsOwnFolder) {
    EXPECT_FALSE(fs::exists(data() / "local-profile"));
    // Asking for the status already creates the folder, although there is no lock to put in it.
    const velmar_lib::LockStatus status = must(velmar_lib::lock_status(true));
    EXPECT_TRUE(fs::is_directory(data() / "local-profile"));
    EXPECT_EQ(status.to_json_text(),
              R"({"set":false,"len":0,"wait_secs":0,"biometric":false,"damaged":false})");

    EXPECT_EQ(must(velmar_lib::lock_set("123456", std::nullopt, true)).to_json_text(),
              R"({"result":"ok","left":0,"secs":0})");
    EXPECT_TRUE(fs::exists(data() / "local-profile" / "lock.json"));
    // Leaving the flag out picks the accounts' lock, which setting the local one has not touched.
    EXPECT_FALSE(must(velmar_lib::lock_status(std::nullopt)).set) << "the accounts' lock is apart";
    EXPECT_EQ(must(velmar_lib::lock_status(true)).len, 6u);
    EXPECT_EQ(must(velmar_lib::lock_check("000000", std::nullopt)).result,
              velmar_lib::LockVerdict::Outcome::Ok)
        << "no lock answers ok";
}

TEST_F(LockCommandsTest, ChangingOrClearingNeedsTheCurrentPin) {
    must(velmar_lib::lock_set("123456", std::nullopt, false));
    // A missing current PIN counts as a wrong entry, so one of the five is used up. The refusal is
    // a verdict, not an error.
    const auto refused = must(velmar_lib::lock_set("654321", std::nullopt, false));
    EXPECT_EQ(refused.to_json_text(), R"({"result":"wrong","left":4,"secs":0})");
    // The right PIN clears the count, so the steps below start from zero again.
    EXPECT_EQ(must(velmar_lib::lock_check("123456", false)).result,
              velmar_lib::LockVerdict::Outcome::Ok);
    // The current PIN is right but the new one is malformed, which is an error instead of a
    // verdict. The old PIN stays in force, as the next change relies on it.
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
    lock::Stored record = lock::load(dir).record;
    record.fails = 5;
    // The command reads the real clock. 29.5 seconds round up to 30, and a run that takes over
    // half a second to get there sees 29, so both are accepted.
    record.until_ms = lock::now_ms() + 29'500;
    must(lock::save(dir, record));
    const velmar_lib::LockStatus status = must(velmar_lib::lock_status(false));
    EXPECT_TRUE(status.wait_secs == 30u || status.wait_secs == 29u) << status.wait_secs;
}

// A damaged lock is no way around the PIN: no new PIN without the old one, no clearing, and the
// check says why in Russian.
TEST_F(LockCommandsTest, ADamagedLockRefusesANewPinAndSaysWhy) {
    const fs::path dir = must(velmar_lib::lock_dir(false));
    must(lock::set_pin(dir, "123456"));
    // The first text is whole JSON with an empty hash, the second is cut off in the middle of the
    // hash.
    for (const char* text : {R"({"hash":"","len":6,"fails":0,"until_ms":0})", R"({"hash":"$arg)"}) {
        velmar_test::write_file(dir / "lock.json", text);
        const velmar_lib::LockStatus status = must(velmar_lib::lock_status(false));
        // A damaged lock still counts as set, so a caller that looks only at that flag does not
        // take the storage for unlocked.
        EXPECT_TRUE(status.set && status.damaged) << text;
        // Every attempt must end in an error and not in a "wrong" verdict. The ASSERT leaves only
        // this lambda, so the attempts after it still run.
        const auto refused = [&](const velmar_core::Result<velmar_lib::LockVerdict>& attempt) {
            ASSERT_FALSE(attempt.ok()) << text;
            EXPECT_EQ(attempt.error().to_string(),
                      "Файл с PIN-кодом повреждён, и PIN нельзя проверить. Нажмите «Забыли PIN?».");
        };
        refused(velmar_lib::lock_check("123456", false));
        refused(velmar_lib::lock_set("111111", std::nullopt, false));
        refused(velmar_lib::lock_set("111111", std::string("123456"), false));
        refused(velmar_lib::lock_clear("123456", false));
        // No attempt may rewrite the file, neither with a new PIN nor with a count of wrong
        // entries.
        EXPECT_EQ(velmar_test::read_file(dir / "lock.json"), text);
    }
}
