#pragma once

// The sync engine's writes that decide on the row as it is at the moment of writing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// A server version the pull takes in; `whole` when the copy carries the node's texts.
struct RemoteTake {
    model::Node node;
    bool whole = false;
};

// A create the server answered, waiting to be settled with others in one commit.
struct AnsweredCreate {
    std::string old_id;
    model::Node server;
    std::int64_t pushed_ts = 0;  // the row's updated_timestamp as it was sent
    // The texts as they went up, links to nodes created before rewritten.
    std::optional<std::string> sent_content;
    std::optional<std::string> sent_compiled;
};
enum class RemoteTaken { Declined, New, Updated };

// What a conflict left of this device's version.
struct KeptConflict {
    std::optional<LocalNode> copy;  // the version as a node of its own, when it had anything
    std::string local_name;         // the name the node had here
};

// What became of a node whose create the server refused while its parent is gone there.
struct OrphanRescue {
    enum class Way {
        Unchanged,      // the node or its parent changed meanwhile; nothing written
        ParentRevived,  // the parent (still here) is a new node again, to be created first
        MovedToTop,     // this store has no parent to bring back: the node left it
    };
    Way way = Way::Unchanged;
    LocalNode parent;  // ParentRevived: the parent as it was, under its old id
};

// The sync engine's combined writes (sources in db_sync_apply.cpp). Each reads the row again and
// writes under one hold of the lock, so a change the user saved while a request was under way is
// decided on as it is now.
class DbSyncApply : protected DbPart<DbSyncApply> {
public:
    // Both sides changed: the server's version takes the node, and the row's current local
    // version becomes a conflict copy when it holds something of its own: a note's text or
    // other data, a file's bytes moved elsewhere. A folder, a file or a note whose only
    // difference is in its own fields (name, colour, order) gets none; the name it had here is
    // told instead. None, and nothing written, when the node is gone or deleted meanwhile.
    Result<std::optional<KeptConflict>> keep_conflict(std::string_view id,
                                                      const model::Node& server) const;
    // After a create whose node the user deleted meanwhile: the server's node becomes a tombstone,
    // so that it is deleted there too. Whether the row was missing.
    Result<bool> keep_created_if_gone(const model::Node& server) const;
    // The pull's writes in one transaction: each server version is stored unless its row has
    // unsent local changes, logged as a remote change, and a changed file loses its offline copy.
    // One answer per take, in order.
    Result<std::vector<RemoteTaken>> take_remote(const std::vector<RemoteTake>& takes) const;
    // The server's answer to an upload: stored whole when the row is as it was sent (true);
    // otherwise the user's change stays, dirty, on the server's id, stamp, owner and stored name.
    Result<bool> settle_upload(const model::Node& server, std::int64_t pushed_ts) const;
    // A create refused because the node's parent is gone from the server (deleted there with
    // what was below it). A parent this store still has becomes a new node again, its children
    // following it, so the node goes up in it; otherwise the node moves to the top level.
    Result<OrphanRescue> rescue_orphan(std::string_view id, std::string_view gone_parent) const;
    // The server's copy of a note is one of this device's pushes that landed after a newer one:
    // the row keeps its own text and goes up again over the server's stamp. False, and nothing
    // written, when the row is gone, deleted or holds that very text.
    Result<bool> keep_over_late_push(const model::Node& server) const;
    // The server's version of a note was written without sight of the synced version the row
    // holds (a write checked against an older one that landed late): the row's text becomes a
    // conflict copy (returned) and the server's version takes the node. None, and nothing
    // written, when the server's version was made from the row's, or the row has local changes.
    Result<std::optional<LocalNode>> keep_passed_over(const model::Node& server) const;
    // Another user's node with changes of this user's that cannot go to the server: a note's
    // text goes to a new note at the top level, the user's own, named with `mark` (returned);
    // the node takes the server's version, or leaves the store when there is none (the server no
    // longer shows it). None for a node without text, or when the row is gone meanwhile.
    Result<std::optional<LocalNode>> keep_as_own_note(std::string_view id,
                                                      const std::optional<model::Node>& server,
                                                      std::string_view mark) const;
    // Nodes the server no longer lists, in one transaction: each row is removed and logged as a
    // remote deletion only when it is still synced, clean and live; the ids removed.
    Result<std::vector<std::string>> drop_unlisted(const std::vector<std::string>& ids) const;

    // Creates about to be sent, in one commit before any of them goes out: until each is
    // settled, the next run looks for it on the server before creating it again.
    Status note_creating(const std::vector<std::string>& old_ids) const;
    // The provisional ids noted so and not yet settled or forgotten.
    Result<std::vector<std::string>> creating_ids() const;
    Status forget_creating(const std::vector<std::string>& old_ids) const;
    // Creates the server answered, all in one commit: each as settle_create, the row taking the
    // server's mark of its origin, a row deleted meanwhile as keep_created_if_gone, and each id
    // forgotten as being created. A row unchanged since its push takes the texts as sent; one
    // changed since has its links rewritten by `followed` and goes up again. Whether each row was
    // unchanged, in order.
    Result<std::vector<bool>> settle_creates(const std::vector<AnsweredCreate>& answered,
                                             const model::IdMap& followed) const;

protected:
    DbSyncApply() = default;

private:
    friend class DbPart<DbSyncApply>;
};

}  // namespace velmar_core::db
