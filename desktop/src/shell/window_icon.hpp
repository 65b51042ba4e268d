#pragma once

// The window's icon, which stands in for a dock icon on this platform.

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace velmar_lib::window_icon {

// Decodes `image` and makes it the icon of `window`; false when the bytes are no image or the
// caller is not on the main thread.
bool apply(GtkWindow* window, const std::string& image);

}  // namespace velmar_lib::window_icon
