#pragma once

// Edits sent whose answer never came (a time-out, a connection lost after the request went
// out). The server may still apply such a push later, after a newer one, and its update is
// unconditional: the text of each one is remembered, by its SHA-256, so that a pull that brings
// it back over a newer local text can tell a late write from an edit made elsewhere. State key
// "unanswered:" and the node id; value the hashes in hexadecimal, oldest first, one blank apart.

#include "velmar_core/db.hpp"
#include "velmar_core/error.hpp"
#include "velmar_core/model.hpp"

namespace velmar_core::sync {

// Whether an update that failed so may have reached the server.
bool may_have_landed(const error::Error& error);
Status remember_unanswered_push(const db::Db& db, const model::Node& pushed);
// True when the server's text is one of the node's unanswered pushes, which is then forgotten:
// it has landed.
Result<bool> take_landed_push(const db::Db& db, const model::Node& server);

}  // namespace velmar_core::sync
