#pragma once

// A shell without a window for tests and benchmarks of the router: posted tasks run at once, on
// the posting thread; events go nowhere.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace velmar_test {

class QuietShell : public velmar_lib::Shell {
public:
    void emit(std::string, velmar_lib::JsonAnswer) override {}
    void post(std::function<void()> task) override { task(); }
    std::optional<bool> window_dark() override { return std::nullopt; }
    bool set_window_icon(const std::string&) override { return false; }
    [[noreturn]] void restart() override { std::abort(); }
};

}  // namespace velmar_test
