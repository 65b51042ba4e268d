/*
 * Plays the user's part in dialogs from two lists, the requests seen and the answers still to
 * give, both under one mutex. Both kinds of dialog go through record, which logs the request and
 * takes the next answer. An answer must be queued before its request arrives, because nothing
 * waits for one.
 */
#include "shell/scripted_dialogs.hpp"

namespace velmar_lib::dialogs {

using Json = nlohmann::json;

// With one answer "a" queued, the first request gets "a" and the second gets null.
Json ScriptedDialogs::record(Json request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (answers_.empty()) return nullptr;
    Json answer = std::move(answers_.front());
    answers_.erase(answers_.begin());
    return answer;
}

void ScriptedDialogs::show(GtkShell&, const std::string& kind, const args::Args& a,
                           Respond respond) {
    Json value = record({{"kind", kind}, {"args", a.json() ? *a.json() : Json(nullptr)}});
    // record has released the lock by now, so the callback may queue answers or read requests.
    respond(velmar_lib::Reply(JsonAnswer(std::move(value))));
}

void ScriptedDialogs::choose_files(GtkShell&, WebKitFileChooserRequest* request,
                                   const std::string& title, bool multiple) {
    Json value =
        record({{"kind", "file-input"}, {"args", {{"title", title}, {"multiple", multiple}}}});
    std::vector<std::string> paths;
    if (value.is_array())
        for (const Json& path : value)
            if (path.is_string()) paths.push_back(path.get<std::string>());
    if (paths.empty()) return webkit_file_chooser_request_cancel(request);
    // These pointers borrow from `paths`, which must stay unchanged until the call below; the null
    // ends the array.
    std::vector<const char*> names;
    for (const std::string& path : paths) names.push_back(path.c_str());
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
}

// The test host stops with the text on standard error only: a modal dialog would hold the test.
void ScriptedDialogs::show_start_error(const std::string&) {}

void ScriptedDialogs::queue_answer(Json answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<Json> ScriptedDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace velmar_lib::dialogs
