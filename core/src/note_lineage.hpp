#pragma once

// The server takes an update whatever version it was based on, so a write that was checked
// against one version can land over a newer one (a request that stalled past its time-out, or
// two devices between their check and their write). Each note's update therefore carries, in its
// metadata under "sync_lineage", the server stamps of the versions it was made from, newest
// first: the version it was based on, then that version's own lineage, up to a few entries. A
// device that holds a synced version can then tell a newer server version made from its own
// (its stamp is in the lineage) from one written without sight of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/model.hpp"

namespace velmar_core::lineage {

// The stamps a server version was made from, newest first; empty when it does not say.
std::vector<std::int64_t> of(const model::Node& node);
// The note as an update based on `base` sends it. A note whose metadata is not an object
// goes as it is, without a lineage.
model::Node for_update(const model::Node& note, std::int64_t base);
// A create has no history, whatever the copied metadata says.
void drop(model::Node& node);
// The row takes the server version's lineage (or its absence): it describes the version the
// row is now based on, not a change of the user's.
void take(model::Node& row, const model::Node& server);
// The server's version replaced the version with stamp `held` without being made from it.
// Stamps grow along a node's versions, so a held stamp newer than the oldest one listed, yet not
// listed, was passed over; one older than all of them cannot be judged and counts as seen.
bool passed_over(const model::Node& server, std::int64_t held);

// A create carries, under "sync_origin", the provisional id it was made from: a run whose
// answer was lost, or that died between the server's answer and its own commit, finds the node
// again by it instead of creating it twice. Only the create carries it: rows never keep it, so no
// later update sends it again. False when the metadata is no object, so no mark fits.
bool mark_origin(model::Node& node, std::string_view provisional_id);
// The provisional id a node was created from, or empty.
std::string origin_of(const model::Node& node);
void drop_origin(model::Node& node);

}  // namespace velmar_core::lineage
