#pragma once

// The server takes an update whatever version it was based on, so a write that was checked
// against one version can land over a newer one (a request that stalled past its time-out, or
// two devices between their check and their write). Each note's update therefore carries, in its
// metadata under "sync_lineage", the server stamps of the versions it was made from, newest
// first: the version it was based on, then that version's own lineage, up to a few entries. A
// device that holds a synced version can then tell a newer server version made from its own
// (its stamp is in the lineage) from one written without sight of it.
//
// A lineage only speaks for the write that made it. Another writer that keeps metadata as it
// found it (other clients do) leaves the lineage of the version it edited, which then reads as
// made from an older version. So each update also carries a mark of its own, "sync_write", drawn
// afresh for every write: a version bearing the mark of the version a device holds was written
// by a writer that found that very version, whatever its lineage says.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/model.hpp"

namespace velmar_core::lineage {

// The stamps a server version was made from, newest first; empty when it does not say.
std::vector<std::int64_t> of(const model::Node& node);
// The write mark of a version, or empty.
std::string write_mark(const model::Node& node);
// The note as an update based on `base` sends it, with a fresh write mark. A note whose metadata
// is not an object goes as it is, without a lineage.
model::Node for_update(const model::Node& note, std::int64_t base);
// A create has no history, whatever the copied metadata says.
void drop(model::Node& node);
// The row takes the server version's lineage and write mark (or their absence): they describe
// the version the row is now based on, not a change of the user's.
void take(model::Node& row, const model::Node& server);
// The server's version replaced the synced version `held` (stamp and metadata as this device
// holds it) without being made from it. Stamps grow along a node's versions, so a held stamp
// newer than the oldest one listed, yet not listed, was passed over; one older than all of them
// cannot be judged and counts as seen. A version that carries the held one's write mark was made
// from it, and one that tells no lineage cannot be judged.
bool passed_over(const model::Node& server, const model::Node& held, std::int64_t held_stamp);

// A create carries, under "sync_origin", the provisional id it was made from: a run whose
// answer was lost, or that died between the server's answer and its own commit, finds the node
// again by it instead of creating it twice. Only the create carries it: rows never keep it, so no
// later update sends it again. False when the metadata is no object, so no mark fits.
bool mark_origin(model::Node& node, std::string_view provisional_id);
// The provisional id a node was created from, or empty.
std::string origin_of(const model::Node& node);
void drop_origin(model::Node& node);

}  // namespace velmar_core::lineage
