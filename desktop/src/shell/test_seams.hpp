#pragma once

// What the test host adds to the program, chosen once by its main and handed to run(): the page
// from a folder the environment names, its own commands, the scenario's script, automation, and
// a record of what the window did. The program runs with these defaults, which add nothing; the
// test host's are in shell/scenario_seams.hpp, which the program does not contain.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "router/router.hpp"

namespace velmar_lib {

class GtkShell;

class TestSeams {
public:
    virtual ~TestSeams() = default;

    // The page's folder in place of the installed one or the build tree's.
    virtual std::optional<std::string> page_folder() const { return std::nullopt; }
    // Commands beyond the tables.
    virtual void register_commands(Registry&) {}
    // Before the view is made: its scripts and its context. True when an automation session is
    // to drive the view.
    virtual bool prepare_view(GtkShell&, WebKitWebContext*, WebKitUserContentManager*) {
        return false;
    }
    // The view, made, before it loads the page.
    virtual void view_made(GtkShell&, WebKitWebView*, bool /*automated*/) {}

    // What the window did.
    virtual void navigation_blocked(const char* /*uri*/) {}
    virtual void peer_refused() {}
    virtual void activated() {}
};

}  // namespace velmar_lib
