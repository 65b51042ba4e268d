/*
 * Serialises a JSON value once, on construction; written() takes ready JSON text as it stands,
 * unparsed.
 */
#include "base/json_answer.hpp"

#include "velmar_core/json.hpp"

namespace velmar_lib {

JsonAnswer::JsonAnswer(const nlohmann::json& value) : text_(velmar_core::json::compact(value)) {}

JsonAnswer JsonAnswer::written(std::string json_text) {
    JsonAnswer answer;
    answer.text_ = std::move(json_text);
    return answer;
}

}  // namespace velmar_lib
