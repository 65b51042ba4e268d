/*
 * Turns the host's answer records into JSON text. Each to_json_text fills a Writer of its own and
 * returns the finished text, so calls share no state. The order of the calls on the writer sets
 * the order of the keys. Nested users and backups go through helpers that write into the caller's
 * Writer, which gives them one shape wherever they appear.
 */
#include "base/records.hpp"

#include "velmar_core/json.hpp"

namespace velmar_lib {

namespace {

using velmar_core::json::Writer;

// Both callers have just written key("user"), and this object becomes that key's value.
void write_user(Writer& w, const velmar_core::model::UserInfo& user) {
    w.begin_object().field("id", user.id).field("username", user.username).end_object();
}

void write_backup(Writer& w, const data::BackupInfo& backup) {
    w.begin_object()
        .field("path", backup.path)
        .field("name", backup.name)
        .field("ts", backup.ts)
        .field("size", backup.size)
        .field("plain", backup.plain)
        .end_object();
}

// Without a default case, a compiler's switch warning can point out an enumerator added later that
// has no word here.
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

std::string data::BackupInfo::to_json_text() const {
    Writer w;
    write_backup(w, *this);
    return std::move(w).text();
}

std::string LoginResult::to_json_text() const {
    Writer w;
    w.begin_object();
    // The variant has two alternatives, so what is not Ok is read as TwoFactor; `status` tells the
    // page which other keys to expect.
    if (const Ok* ok = std::get_if<Ok>(&outcome)) {
        w.field("status", "ok").key("user");
        write_user(w, ok->user);
    } else {
        const TwoFactor& two = std::get<TwoFactor>(outcome);
        w.field("status", "two_factor")
            .field("pre_auth_token", two.pre_auth_token)
            .field("user_id", two.user_id);
    }
    w.end_object();
    return std::move(w).text();
}

std::string Restored::to_json_text() const {
    Writer w;
    w.begin_object().key("user");
    write_user(w, user);
    w.field("server_url", server_url).field("offline", offline);
    // The key is written only when true: {"user":…,"server_url":"local","offline":false} is a
    // whole record, and a reader must take a missing `ended` as false.
    if (ended) w.field("ended", true);
    w.end_object();
    return std::move(w).text();
}

std::string LocalInfo::to_json_text() const {
    Writer w;
    w.begin_object().field("name", name).field("notes", notes).field("files", files).end_object();
    return std::move(w).text();
}

std::string MigrateProgress::to_json_text() const {
    Writer w;
    w.begin_object().field("notes_left", notes_left).field("files_left", files_left).end_object();
    return std::move(w).text();
}

// write_backup serves as the element writer, so a backup in this list looks the same as one from
// BackupInfo::to_json_text.
std::string DataStatus::to_json_text() const {
    Writer w;
    w.begin_object()
        .field("encrypted", encrypted)
        .field("wanted", wanted)
        .key("backups")
        .array(backups, write_backup)
        .field("folder", folder)
        .end_object();
    return std::move(w).text();
}

std::string LockStatus::to_json_text() const {
    Writer w;
    w.begin_object()
        .field("set", set)
        .field("len", len)
        .field("wait_secs", wait_secs)
        .field("biometric", biometric)
        .field("damaged", damaged)
        .end_object();
    return std::move(w).text();
}

// A verdict of Wait with left 0 and secs 30 becomes {"result":"wait","left":0,"secs":30}.
std::string LockVerdict::to_json_text() const {
    Writer w;
    w.begin_object()
        .field("result", outcome_word(result))
        .field("left", left)
        .field("secs", secs)
        .end_object();
    return std::move(w).text();
}

std::string RestoreCheck::to_json_text() const {
    Writer w;
    w.begin_object().field("notes", notes).end_object();
    return std::move(w).text();
}

std::string ThumbCacheInfo::to_json_text() const {
    Writer w;
    w.begin_object()
        .field("count", count)
        .field("bytes", bytes)
        .field("limit_mb", limit_mb)
        .end_object();
    return std::move(w).text();
}

std::string AddedFile::to_json_text() const {
    Writer w;
    // The node's own JSON text goes in as the value, which keeps that record's field order.
    w.begin_object().key("node").written(node.to_json_text()).field("url", url).end_object();
    return std::move(w).text();
}

}  // namespace velmar_lib
