#include "shell/pdf.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/command_fixture.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace pdf = velmar_lib::pdf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmar_test::error_text;
using velmar_test::write_file;

namespace {

std::string padded(std::size_t size, std::string_view head, std::string_view tail) {
    std::string bytes(head);
    bytes.append(size - head.size() - tail.size(), 'x');
    bytes.append(tail);
    return bytes;
}

// Generous on a loaded machine; the poll and the steady time are the command's own.
pdf::Waits waits(std::chrono::milliseconds watch = 30s) {
    pdf::Waits w;
    w.start = 2s;
    w.watch = watch;
    return w;
}

// Runs posted tasks on a thread of its own after `delay`, or drops them; the print job is a
// function of the test.
class PrintingShell : public velmar_lib::Shell {
public:
    std::function<std::optional<std::string>(const std::string&)> job;
    std::chrono::milliseconds delay{0};
    bool drop = false;

    ~PrintingShell() override {
        if (runner_.joinable()) runner_.join();
    }
    void emit(std::string, velmar_lib::JsonAnswer) override {}
    void post(std::function<void()> task) override {
        if (drop) return;
        runner_ = std::thread([this, task = std::move(task)] {
            std::this_thread::sleep_for(delay);
            task();
        });
    }
    std::optional<bool> window_dark() override { return std::nullopt; }
    bool set_window_icon(const std::string&) override { return false; }
    [[noreturn]] void restart() override { std::abort(); }
    std::optional<std::string> start_pdf(const std::string& path) override { return job(path); }

private:
    std::thread runner_;
};

}  // namespace

TEST(PdfAcceptance, NeedsTheHeadAndAnEndMarkerNearTheEnd) {
    struct Case {
        std::string bytes;
        bool complete;
    };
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
    std::atomic<Clock::rep> last_write{0};
    std::thread writer([&] {
        for (std::size_t size = 100; size <= 1000; size += 100) {
            write_file(path, padded(size, "%PDF", "%%EOF"));  // complete at every size
            last_write = Clock::now().time_since_epoch().count();
            std::this_thread::sleep_for(60ms);
        }
    });
    EXPECT_EQ(error_text(pdf::watch(path, waits())), "(no error)");
    const auto accepted = Clock::now();
    writer.join();
    EXPECT_GT(accepted - Clock::time_point(Clock::duration(last_write.load())), 300ms);
    EXPECT_EQ(fs::file_size(path), 1000u);
}

TEST(PdfWatch, ASteadyIncompleteFileIsReadAgainUntilComplete) {
    velmar_test::TempDir dir;
    const fs::path path = dir / "page.pdf";
    write_file(path, padded(100, "%PDF", "....."));
    std::thread writer([&] {
        std::this_thread::sleep_for(900ms);
        write_file(path, padded(100, "%PDF", "%%EOF"));
    });
    const auto started = Clock::now();
    EXPECT_EQ(error_text(pdf::watch(path, waits())), "(no error)");
    EXPECT_GE(Clock::now() - started, 900ms);
    writer.join();
}

TEST(PdfWatch, NoCompleteFileInTimeFails) {
    velmar_test::TempDir dir;
    EXPECT_EQ(error_text(pdf::watch(dir / "none.pdf", waits(600ms))),
              "the PDF file did not appear in time");
    write_file(dir / "half.pdf", padded(100, "%PDF", "....."));
    EXPECT_EQ(error_text(pdf::watch(dir / "half.pdf", waits(600ms))),
              "the PDF file did not appear in time");
}

TEST(PdfSave, AnOldFileIsRemovedBeforeTheJobStarts) {
    velmar_test::TempDir dir;
    const fs::path path = dir / "старый файл.pdf";
    write_file(path, padded(100, "%PDF", "%%EOF"));
    PrintingShell shell;
    bool old_file_seen = true;
    shell.job = [&](const std::string& target) -> std::optional<std::string> {
        old_file_seen = fs::exists(target);
        write_file(target, padded(300, "%PDF-1.5", "%%EOF\n"));
        return std::nullopt;
    };
    EXPECT_EQ(error_text(pdf::save_page_pdf(shell, path.string(), waits())), "(no error)");
    EXPECT_FALSE(old_file_seen);
    EXPECT_EQ(fs::file_size(path), 300u);
}

TEST(PdfSave, StartFailuresAreTheCommandsError) {
    velmar_test::TempDir dir;
    const std::string path = (dir / "page.pdf").string();
    PrintingShell refusing;
    refusing.job = [](const std::string&) -> std::optional<std::string> {
        return "this macOS cannot print a web view to a file";
    };
    EXPECT_EQ(error_text(pdf::save_page_pdf(refusing, path, waits())),
              "this macOS cannot print a web view to a file");

    PrintingShell late;
    late.delay = 2500ms;
    std::atomic<bool> ran{false};
    late.job = [&](const std::string&) -> std::optional<std::string> {
        ran = true;
        return std::nullopt;
    };
    EXPECT_EQ(error_text(pdf::save_page_pdf(late, path, waits())),
              "the web view did not start printing");
    EXPECT_FALSE(ran);

    PrintingShell dropping;
    dropping.drop = true;
    EXPECT_EQ(error_text(pdf::save_page_pdf(dropping, path, waits())),
              "the web view did not start printing");
}

// The router's shell stand-in has no web view: both commands answer the shell's text.
class PrintCommands : public velmar_lib::testing::CommandFixture {};

TEST_F(PrintCommands, WithoutAWebViewAnswerTheShellsText) {
    const fs::path path = dir_ / "page.pdf";
    write_file(path, padded(100, "%PDF", "%%EOF"));
    EXPECT_EQ(failure_of(call("print_page")), "no web view");
    EXPECT_EQ(failure_of(call("save_page_pdf", {{"path", path.string()}})), "no web view");
    EXPECT_FALSE(fs::exists(path)) << "the old file goes before the job is asked for";
}
