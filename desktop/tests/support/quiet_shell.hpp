#pragma once

// A shell without a window for tests and benchmarks of the router: posted tasks run at once, on
// the posting thread; delayed ones run when the test iterates the default main context; events
// go nowhere.

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/shell.hpp"

namespace velmar_test {

class QuietShell : public velmar_lib::Shell {
public:
    void emit(std::string, velmar_lib::JsonAnswer) override {}
    void post(std::function<void()> task) override { task(); }
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    std::optional<bool> window_dark() override { return std::nullopt; }
    bool set_window_icon(const std::string&) override { return false; }
    [[noreturn]] void restart() override { std::abort(); }
};

}  // namespace velmar_test
