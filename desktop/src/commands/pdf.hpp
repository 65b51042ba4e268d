#pragma once

// Saving the window's page as a PDF file without a dialog: the job starts on the main thread,
// and the file is watched on the shell's timers until it is complete, since the job's end is not
// reported to the command. No thread waits meanwhile.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/shell.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib::pdf {

inline constexpr const char* kNotInTime = "the PDF file did not appear in time";

struct Waits {
    std::chrono::milliseconds watch{90'000};  // for the complete file, from the start
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds steady{300};  // a size seen this long is read
};

// Called once, on the main thread, with the outcome.
using Done = std::function<void(velmar_core::Status)>;

// At least 16 bytes, "%PDF" first and "%%EOF" within the last 64 bytes.
bool is_complete(std::string_view bytes);

// Looks at `path` every `waits.poll` until it is a regular file holding a complete PDF whose
// size has stayed the same for longer than `waits.steady`, or `waits.watch` has passed. Main
// thread only; returns at once.
void watch(Shell& shell, std::filesystem::path path, Done done, const Waits& waits);

// Removes any file at `path`, has the shell start the job, then watches the file. Main thread
// only; returns at once.
void save_page_pdf(Shell& shell, const std::string& path, Done done, const Waits& waits = {});

}  // namespace velmar_lib::pdf
