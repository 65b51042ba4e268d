/*
 * Exercises the completeness check on PDF bytes, the watch that waits for such a file to appear,
 * and the save command that starts a print job and then watches for its result. Watch and save
 * answer through a callback, so the helpers start the call and turn GLib's default main context on
 * the test's own thread until the callback has stored a status. Shell subclasses supply the two
 * points where a test steps in: just before a delayed task, and in place of the print job. The
 * last two tests send the commands through the router instead of calling them directly.
 */
#include "commands/pdf.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "support/command_fixture.hpp"
#include "support/must.hpp"
#include "support/quiet_shell.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace pdf = velmar_lib::pdf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmar_test::error_text;
using velmar_test::write_file;

namespace {

// `size` is the whole length, head and tail included: padded(16, "%PDF", "%%EOF") is 4 + 7 + 5
// bytes. It must be no less than head and tail together, since the unsigned subtraction would wrap
// to a huge fill count.
std::string padded(std::size_t size, std::string_view head, std::string_view tail) {
    std::string bytes(head);
    bytes.append(size - head.size() - tail.size(), 'x');
    bytes.append(tail);
    return bytes;
}

// Generous on a loaded machine; the poll and the steady time are the command's own.
pdf::Waits waits(std::chrono::milliseconds watch = 30s) {
    pdf::Waits w;
    w.watch = watch;
    return w;
}

// The watch's timers run on the default main context, which the test iterates.
void iterate_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs `before_look` ahead of each of the watch's looks, so that a test changes the file in step
// with them.
class SteppedShell : public velmar_test::QuietShell {
public:
    // A lambda that does nothing, not an empty std::function, so that the shell also works when a
    // test sets no hook.
    std::function<void()> before_look = [] {};
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        // Hook and task share one callback, so the file change is finished before the look starts.
        // The callback holds `this`, which means the shell has to outlive the timers it posted.
        QuietShell::post_after(delay, [this, task = std::move(task)] {
            before_look();
            task();
        });
    }
};

// The callback fills a local, so the function must not return before it has run. An answer given
// inside the call ends the loop before its first turn; one that did not come would block here for
// good.
velmar_core::Status watched(velmar_lib::Shell& shell, const fs::path& path, const pdf::Waits& w) {
    std::optional<velmar_core::Status> outcome;
    pdf::watch(
        shell, path, [&](velmar_core::Status s) { outcome = std::move(s); }, w);
    iterate_until([&] { return outcome.has_value(); });
    return std::move(*outcome);
}

velmar_core::Status watched(const fs::path& path, const pdf::Waits& w) {
    velmar_test::QuietShell shell;
    return watched(shell, path, w);
}

// The print job is a function of the test.
class PrintingShell : public velmar_test::QuietShell {
public:
    // Has to be set before a save, because calling an empty std::function throws. A returned text
    // is the reason the job could not start; no value means it started.
    std::function<std::optional<std::string>(const std::string&)> job;
    std::optional<std::string> start_pdf(const std::string& path) override { return job(path); }
};

// Waits as `watched` does, but the shell's job comes first, so the status can be the job's refusal
// as well as the watch's result.
velmar_core::Status saved(PrintingShell& shell, const std::string& path, const pdf::Waits& w) {
    std::optional<velmar_core::Status> outcome;
    pdf::save_page_pdf(
        shell, path, [&](velmar_core::Status s) { outcome = std::move(s); }, w);
    iterate_until([&] { return outcome.has_value(); });
    return std::move(*outcome);
}

// Linux keeps one entry in /proc/self/task for each thread of the process, so the length of the
// directory is the number of threads.
std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace

TEST(PdfAcceptance, NeedsTheHeadAndAnEndMarkerNearTheEnd) {
    struct Case {
        std::string bytes;
        bool complete;
    };
    // The limits lie between neighbouring cases. Length: 15 bytes are too few, 16 are enough.
    // Marker: with 59 newlines after it, it starts 5 + 59 = 64 bytes before the end and counts;
    // with 60 it starts 65 before and does not. The last two cases spoil one byte of the head and
    // cut one off the marker.
    const Case cases[] = {
        {padded(15, "%PDF", "%%EOF"), false},
        {padded(16, "%PDF", "%%EOF"), true},
        {padded(200, "%PDF", "%%EOF" + std::string(59, '\n')), true},
        {padded(200, "%PDF", "%%EOF" + std::string(60, '\n')), false},
        {padded(40, "%PDF", "%%EOF" + std::string(20, ' ')), true},
        {padded(200, "%PDX", "%%EOF"), false},
        {padded(200, "%PDF", "%%EO"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(pdf::is_complete(c.bytes), c.complete);
    }
}

TEST(PdfWatch, AGrowingFileIsReadOnlyOnceItsSizeHoldsStill) {
    velmar_test::TempDir dir;
    const fs::path path = dir / "page.pdf";
    SteppedShell shell;
    std::size_t size = 0;
    Clock::time_point last_write;
    // Every look finds the file grown until it is 1,000 bytes, complete at every size.
    shell.before_look = [&] {
        // Ten looks each find 100 bytes more; from the eleventh on the hook leaves the file alone
        // and its size can hold still.
        if (size == 1000) return;
        size += 100;
        write_file(path, padded(size, "%PDF", "%%EOF"));
        last_write = Clock::now();
    };
    EXPECT_EQ(error_text(watched(shell, path, waits())), "(no error)");
    // The bytes were acceptable from the first write on, so this gap comes from the wait for a
    // steady size.
    EXPECT_GT(Clock::now() - last_write, 300ms);
    EXPECT_EQ(fs::file_size(path), 1000u);
}

TEST(PdfWatch, ASteadyIncompleteFileIsReadAgainUntilComplete) {
    velmar_test::TempDir dir;
    const fs::path path = dir / "page.pdf";
    write_file(path, padded(100, "%PDF", "....."));
    // The watch's reads of the file, seen as it closes it: only once it has read the incomplete
    // bytes does the file become whole, at the same size.
    const int reads = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    // Watching the directory makes the events carry the file's name. The test's own write ends in
    // a different event, so it is not mistaken for a read by the watch.
    ASSERT_GE(inotify_add_watch(reads, dir.path().c_str(), IN_CLOSE_NOWRITE), 0);
    SteppedShell shell;
    bool read_incomplete = false;
    shell.before_look = [&] {
        alignas(inotify_event) char events[4096];
        // Drains the pending events. The descriptor is non-blocking, so an empty queue gives -1
        // and ends the loop instead of stalling the main context.
        for (ssize_t got; (got = ::read(reads, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string_view(event->name) == "page.pdf" &&
                    !read_incomplete) {
                    read_incomplete = true;
                    // Still 100 bytes, so a change of size cannot be what prompts the second read.
                    write_file(path, padded(100, "%PDF", "%%EOF"));
                }
                // Records vary in length: a fixed header, then `len` bytes of name with its
                // padding.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
    };
    EXPECT_EQ(error_text(watched(shell, path, waits())), "(no error)");
    EXPECT_TRUE(read_incomplete);
    ::close(reads);
}

TEST(PdfWatch, NoCompleteFileInTimeFails) {
    velmar_test::TempDir dir;
    // A missing file and one that stays incomplete end with the same text. The 600 ms watch spares
    // the test the default 30 s for each.
    EXPECT_EQ(error_text(watched(dir / "none.pdf", waits(600ms))),
              "the PDF file did not appear in time");
    write_file(dir / "half.pdf", padded(100, "%PDF", "....."));
    EXPECT_EQ(error_text(watched(dir / "half.pdf", waits(600ms))),
              "the PDF file did not appear in time");
}

TEST(PdfSave, AnOldFileIsRemovedBeforeTheJobStarts) {
    velmar_test::TempDir dir;
    const fs::path path = dir / "старый файл.pdf";
    write_file(path, padded(100, "%PDF", "%%EOF"));
    PrintingShell shell;
    // Starts as true, so the check below also fails if the job was not called at all.
    bool old_file_seen = true;
    shell.job = [&](const std::string& target) -> std::optional<std::string> {
        old_file_seen = fs::exists(target);
        // 300 bytes against the old 100: the final size tells which file was left.
        write_file(target, padded(300, "%PDF-1.5", "%%EOF\n"));
        return std::nullopt;
    };
    EXPECT_EQ(error_text(saved(shell, path.string(), waits())), "(no error)");
    EXPECT_FALSE(old_file_seen);
    EXPECT_EQ(fs::file_size(path), 300u);
}

TEST(PdfSave, AStartFailureIsTheCommandsError) {
    velmar_test::TempDir dir;
    PrintingShell refusing;
    // Writes no file, so an answer that came from the watch would carry its timeout text instead.
    refusing.job = [](const std::string&) -> std::optional<std::string> {
        return "this macOS cannot print a web view to a file";
    };
    EXPECT_EQ(error_text(saved(refusing, (dir / "page.pdf").string(), waits())),
              "this macOS cannot print a web view to a file");
}

// A FIFO in the file's place is looked at without waiting for a writer, and is never a PDF.
TEST(PdfWatch, AFifoInThePlaceOfTheFileDoesNotHoldTheLoop) {
    velmar_test::TempDir dir;
    const fs::path path = dir / "page.pdf";
    // A plain open for reading would block until a writer came, and the main context on this
    // thread with it: the deadline could not fire and the test would hang.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(error_text(watched(path, waits(900ms))), "the PDF file did not appear in time");
}

// Exports in flight hold no thread: more of them than the blocking pool has threads wait at once
// on the main loop's timers, and each answers when its file is complete.
TEST(PdfSave, ExportsInFlightHoldNoThread) {
    velmar_test::TempDir dir;
    PrintingShell shell;
    // Reports a start but writes nothing, which leaves each export waiting until the test supplies
    // its file.
    shell.job = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    velmar_lib::AppState state;
    velmar_lib::Router router(state, shell);
    velmar_lib::register_all_commands(router.registry());

    constexpr int kExports = 600;
    const std::size_t threads_before = thread_count();
    int answered = 0, failed = 0;
    for (int i = 0; i < kExports; ++i) {
        const std::string path = (dir / (std::to_string(i) + ".pdf")).string();
        router.dispatch({"save_page_pdf", false, nlohmann::json{{"path", path}}.dump(), {}},
                        [&](velmar_lib::Outcome outcome) {
                            ++answered;
                            if (std::holds_alternative<velmar_lib::Failure>(outcome)) ++failed;
                        });
    }
    // The test has not turned the main context since the dispatches, so no timer has had a chance
    // to answer.
    EXPECT_EQ(answered, 0);
    // At most, not equal: a thread counted earlier may have ended in the meantime.
    ASSERT_LE(thread_count(), threads_before);
    for (int i = 0; i < kExports; ++i)
        write_file(dir / (std::to_string(i) + ".pdf"), padded(100, "%PDF", "%%EOF"));
    iterate_until([&] { return answered == kExports; });
    EXPECT_EQ(failed, 0);
    EXPECT_LE(thread_count(), threads_before);
}

// The router's shell stand-in has no web view: both commands answer the shell's text.
class PrintCommands : public velmar_lib::testing::CommandFixture {};

TEST_F(PrintCommands, WithoutAWebViewAnswerTheShellsText) {
    const fs::path path = dir_ / "page.pdf";
    // The existing file gives the last check its meaning: it is gone although no job could start.
    write_file(path, padded(100, "%PDF", "%%EOF"));
    EXPECT_EQ(failure_of(call("print_page")), "no web view");
    EXPECT_EQ(failure_of(call("save_page_pdf", {{"path", path.string()}})), "no web view");
    EXPECT_FALSE(fs::exists(path)) << "the old file goes before the job is asked for";
}
