/*
 * Works out which image the application icon should show and has it set on the main thread. Both
 * choose and set_icons store their value and then call refresh, which reads the two, picks the
 * image and posts the change. Each mutex guards the variable declared after it, and no two are
 * held at once.
 */
#include "commands/dock.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/resources.hpp"

namespace velmar_lib::dock {

namespace {

enum Choice : std::uint8_t { Light = 0, Dark = 1, System = 2 };

struct CustomPair {
    std::string dark;
    std::string light;
};

std::mutex chosen_mutex;
std::uint8_t CHOSEN = System;
std::mutex custom_mutex;
std::optional<CustomPair> CUSTOM;
std::mutex applied_mutex;
Applied applied;

// Both files are read on the first call and kept for the process; the language makes this
// initialisation run once even with several threads.
const std::string& builtin(bool dark) {
    static const std::string dark_icon = resources::read("icons/velmar-dark.png").value_or("");
    static const std::string light_icon = resources::read("icons/velmar-light.png").value_or("");
    return dark ? dark_icon : light_icon;
}

}  // namespace

void choose(Shell& shell, std::string_view theme) {
    std::uint8_t value = theme == "dark" ? Dark : theme == "light" ? Light : System;
    {
        std::lock_guard lock(chosen_mutex);
        CHOSEN = value;
    }
    // Called after the lock is released: refresh takes the same mutex, which is not recursive, and
    // would deadlock.
    refresh(shell);
}

void set_icons(Shell& shell, std::string dark, std::string light) {
    // Receives the previous pair, so its image bytes are freed after the lock is gone.
    std::optional<CustomPair> old;
    {
        std::lock_guard lock(custom_mutex);
        old = std::exchange(CUSTOM, CustomPair{std::move(dark), std::move(light)});
    }
    refresh(shell);
}

void refresh(Shell& shell) {
    std::uint8_t choice;
    {
        std::lock_guard lock(chosen_mutex);
        choice = CHOSEN;
    }
    if (choice == System) {
        std::optional<bool> dark = shell.window_dark();
        // The window cannot tell its theme, so the icon stays as it is.
        if (!dark) return;
        choice = *dark ? Dark : Light;
    }
    std::string image;
    bool custom = false;
    {
        std::lock_guard lock(custom_mutex);
        if (CUSTOM) {
            image = choice == Dark ? CUSTOM->dark : CUSTOM->light;
            custom = true;
        }
    }
    if (!custom) image = builtin(choice == Dark);
    std::string which = std::string(custom ? "custom-" : "") + (choice == Dark ? "dark" : "light");
    shell.post([&shell, image = std::move(image), which = std::move(which)] {
        // Only icons really set are counted.
        if (!set_icon(shell, image)) return;
        std::lock_guard lock(applied_mutex);
        ++applied.count;
        applied.which = which;
    });
}

bool set_icon(Shell& shell, const std::string& image) { return shell.set_window_icon(image); }

Applied last_applied() {
    std::lock_guard lock(applied_mutex);
    return applied;
}

}  // namespace velmar_lib::dock
