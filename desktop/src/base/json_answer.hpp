#pragma once

// JSON as it goes to the page, in command answers and in events.

#include <nlohmann/json.hpp>
#include <string>

namespace velmar_lib {

// A value built by the caller, or a record as the core's writer wrote it, which keeps the
// record's field order (nlohmann's own objects sort their keys).
class JsonAnswer {
public:
    JsonAnswer(const nlohmann::json& value);
    static JsonAnswer written(std::string json_text);

    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }

private:
    JsonAnswer() = default;
    std::string text_;
};

}  // namespace velmar_lib
