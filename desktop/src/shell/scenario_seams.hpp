#pragma once

// The test host's seams: the page from VELMAR_WEB_DIST, the scenario script of
// VELMAR_TEST_SCENARIO run in the page, the test commands, developer extras with the page's
// console on standard output, WebDriver automation when WebKitWebDriver started the program, and
// the counts the scenarios read back.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "shell/test_seams.hpp"

namespace velmar_lib {

class ScenarioSeams final : public TestSeams {
public:
    std::optional<std::string> page_folder() const override;
    void register_commands(Registry& reg) override;
    bool prepare_view(GtkShell& shell, WebKitWebContext* context,
                      WebKitUserContentManager* content) override;
    void view_made(GtkShell& shell, WebKitWebView* view, bool automated) override;

    void navigation_blocked(const char* uri) override;
    void peer_refused() override { ++refused_; }
    void activated() override { ++activations_; }

    std::vector<std::string> blocked() const;        // navigations the policy refused, oldest first
    int refused() const { return refused_.load(); }  // channel requests the peer check refused
    int activations() const { return activations_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> blocked_;
    std::atomic<int> refused_{0};
    std::atomic<int> activations_{0};
};

}  // namespace velmar_lib
