#pragma once

// Saving the window's page as a PDF file without a dialog: the shell starts the print job on the
// main thread, and the file is watched until it is complete, since the job's end is not reported
// to the command.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib::pdf {

inline constexpr const char* kNotStarted = "the web view did not start printing";
inline constexpr const char* kNotInTime = "the PDF file did not appear in time";

struct Waits {
    std::chrono::milliseconds start{10'000};  // for the main thread to start the job
    std::chrono::milliseconds watch{90'000};  // for the complete file, from the start
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds steady{300};  // a size seen this long is read
};

// At least 16 bytes, "%PDF" first and "%%EOF" within the last 64 bytes.
bool is_complete(std::string_view bytes);

// Polls `path` until it holds a complete PDF of a size that has stayed the same for longer than
// `waits.steady`, or `waits.watch` has passed.
velmar_core::Status watch(const std::filesystem::path& path, const Waits& waits);

// Removes any file at `path`, has the shell start the job, then watches the file.
velmar_core::Status save_page_pdf(Shell& shell, const std::string& path, const Waits& waits = {});

}  // namespace velmar_lib::pdf
