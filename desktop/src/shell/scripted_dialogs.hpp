#pragma once

// The test host's dialogs: none opens. Each request is kept for the scenario to read back and
// is answered with the oldest answer the scenario queued (null, Cancel, when none is left).

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/dialogs.hpp"

namespace velmar_lib::dialogs {

class ScriptedDialogs final : public Dialogs {
public:
    void show(GtkShell& shell, const std::string& kind, const args::Args& a,
              Respond respond) override;
    // Recorded as kind "file-input"; the answer is a list of paths.
    void choose_files(GtkShell& shell, WebKitFileChooserRequest* request, const std::string& title,
                      bool multiple) override;
    void show_start_error(const std::string& text) override;

    void queue_answer(nlohmann::json answer);
    // {"kind": …, "args": …} for each request, oldest first.
    std::vector<nlohmann::json> requests() const;

private:
    nlohmann::json record(nlohmann::json request);

    mutable std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    std::vector<nlohmann::json> answers_;
};

}  // namespace velmar_lib::dialogs
