#pragma once

// What command handlers may ask of the desktop shell. The GTK shell implements it; tests of the
// router use a small stand-in. Nothing here names a GTK type.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json_answer.hpp"

namespace velmar_lib {

class Shell {
public:
    virtual ~Shell() = default;

    // Sends `event` with `payload` to the page's listeners. Callable from any thread.
    virtual void emit(std::string event, JsonAnswer payload) = 0;
    // Runs `task` on the main thread, never inside this call. Callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on the main thread once `delay` has passed. Main thread only.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Whether the window "main" shows a dark theme; none when there is no such window.
    virtual std::optional<bool> window_dark() = 0;
    // Sets the window's icon from image bytes; false when they do not decode. Main thread only.
    virtual bool set_window_icon(const std::string& image) = 0;
    // Starts writing the window's page to a PDF file at `path`, with no dialog: none once the
    // job has started, else the failure's text. The job's end is not reported. Main thread only.
    virtual std::optional<std::string> start_pdf(const std::string& /*path*/) {
        return "no web view";
    }
    // Opens the print dialog of the window's page after the current call has returned (the dialog
    // runs a main loop of its own): none, or the failure's text. Main thread only.
    virtual std::optional<std::string> print_page() { return "no web view"; }
    // Ends this process and starts the program again; never returns. Main thread only.
    [[noreturn]] virtual void restart() = 0;
};

}  // namespace velmar_lib
