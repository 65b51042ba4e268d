#pragma once

// A PNG picture of an attached file that the page cannot draw itself, drawn by the system.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmar_lib::quicklook {

// The picture of a file of this name (a safe single component) and these bytes, 512 pixels;
// none when no thumbnailer takes it, it fails, or gives no PNG. Blocking: it runs a program and
// waits for it (at most `wait`). The work folder in the temporary folder is gone afterwards.
std::optional<std::string> thumbnail(std::string_view name, std::string_view bytes);
std::optional<std::string> thumbnail(std::string_view name, std::string_view bytes,
                                     std::chrono::milliseconds wait);

}  // namespace velmar_lib::quicklook
