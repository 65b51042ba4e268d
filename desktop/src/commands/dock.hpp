#pragma once

// The application icon follows the appearance: a dark and a light image, built in or sent by
// the page. On this platform the dock icon is the icon of the window "main".

#include <cstdint>
#include <string>
#include <string_view>

#include "base/shell.hpp"

namespace velmar_lib::dock {

// "dark" and "light" (exactly) choose; any other text follows the window's theme.
void choose(Shell& shell, std::string_view theme);
// Replaces the page's pair of images for the rest of the process.
void set_icons(Shell& shell, std::string dark, std::string light);
// Applies the image of the current choice. Any thread: the change itself is posted to the main
// thread, even from there.
void refresh(Shell& shell);
// Sets the icon from image bytes; on any thread but the main one, or with bytes that are no
// image, it does nothing and answers false.
bool set_icon(Shell& shell, const std::string& image);

// What was applied last, for the window tests.
struct Applied {
    std::uint64_t count = 0;  // images applied since start
    std::string which;        // "dark", "light", "custom-dark" or "custom-light"
};
Applied last_applied();

}  // namespace velmar_lib::dock
