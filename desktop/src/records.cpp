/*
 * Writes the records that commands answer with as compact JSON text. Most writers build an ordered
 * object, whose keys come out in the order they are listed here, and hand it to dump. Records that
 * already have a writer are either parsed back into the object, as user_json does, or spliced in
 * as text, as AddedFile does.
 */
#include "records.hpp"

#include <nlohmann/json.hpp>

namespace velmar_lib {

namespace {

using Ordered = nlohmann::ordered_json;

// Invalid UTF-8 in a text is replaced rather than thrown on, so writing never fails.
std::string dump(const Ordered& value) {
    return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// The core's records keep their own writers; their text is taken in as they write it.
Ordered user_json(const velmar_core::model::UserInfo& user) {
    // Parsed back so that the user is nested as an object; adding the text itself would give a
    // quoted string.
    return Ordered::parse(user.to_json_text());
}

// Shared by the record's own writer and the list in DataStatus, so that both give a backup the
// same keys.
Ordered backup_json(const data::BackupInfo& backup) {
    return Ordered{
        {"path", backup.path}, {"name", backup.name}, {"ts", backup.ts}, {"size", backup.size}};
}

const char* outcome_word(LockVerdict::Outcome outcome) {
    switch (outcome) {
        case LockVerdict::Outcome::Ok:
            return "ok";
        case LockVerdict::Outcome::Wrong:
            return "wrong";
        case LockVerdict::Outcome::Wait:
            return "wait";
    }
    return "ok";
}

}  // namespace

std::string data::BackupInfo::to_json_text() const { return dump(backup_json(*this)); }

std::string LoginResult::to_json_text() const {
    if (const Ok* ok = std::get_if<Ok>(&outcome))
        return dump(Ordered{{"status", "ok"}, {"user", user_json(ok->user)}});
    // Reached only when the outcome is not Ok; std::get throws if it is not TwoFactor either.
    const TwoFactor& two = std::get<TwoFactor>(outcome);
    return dump(Ordered{{"status", "two_factor"},
                        {"pre_auth_token", two.pre_auth_token},
                        {"user_id", two.user_id}});
}

std::string Restored::to_json_text() const {
    return dump(
        Ordered{{"user", user_json(user)}, {"server_url", server_url}, {"offline", offline}});
}

std::string LocalInfo::to_json_text() const {
    return dump(Ordered{{"name", name}, {"notes", notes}, {"files", files}});
}

std::string MigrateProgress::to_json_text() const {
    return dump(Ordered{{"notes_left", notes_left}, {"files_left", files_left}});
}

std::string DataStatus::to_json_text() const {
    // Made an array explicitly: a default value is null, so without backups the page would get
    // null instead of [].
    Ordered list = Ordered::array();
    for (const data::BackupInfo& backup : backups) list.push_back(backup_json(backup));
    return dump(Ordered{
        {"encrypted", encrypted}, {"wanted", wanted}, {"backups", list}, {"folder", folder}});
}

std::string LockStatus::to_json_text() const {
    return dump(Ordered{{"set", set},
                        {"len", static_cast<unsigned>(len)},
                        {"wait_secs", wait_secs},
                        {"biometric", biometric}});
}

std::string LockVerdict::to_json_text() const {
    return dump(Ordered{{"result", outcome_word(result)}, {"left", left}, {"secs", secs}});
}

std::string RestoreCheck::to_json_text() const { return dump(Ordered{{"notes", notes}}); }

std::string ThumbCacheInfo::to_json_text() const {
    return dump(Ordered{{"count", count}, {"bytes", bytes}, {"limit_mb", limit_mb}});
}

std::string AddedFile::to_json_text() const {
    // Joined by hand, so the node's text goes in exactly as its writer made it, without being
    // parsed. The url still needs append_json_string, which writes it as a JSON string.
    std::string out = "{\"node\":" + node.to_json_text() + ",\"url\":";
    velmar_core::model::append_json_string(out, url);
    out += '}';
    return out;
}

}  // namespace velmar_lib
