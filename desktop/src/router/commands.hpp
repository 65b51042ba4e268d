#pragma once

// Where each area's handlers join the router. One file per area registers its commands:
//
//   void register_node_commands(Registry& reg) {
//       reg.on("get_node", [](Ctx& ctx, const args::Args& a) -> Result<nlohmann::json> {
//           VTRY_ASSIGN(std::string id, a.text("id"));
//           VTRY_ASSIGN(SharedSession session, current(ctx.state));
//           ...
//       });
//   }
//
// The kind (sync, async, blocking) comes from COMMANDS; a sync handler runs on the main thread
// and must not wait for it. The shell checks at start that every listed command has a handler.

#include "router/router.hpp"

namespace velmar_lib {

// Sync settings, theme and dock icons, restart.
void register_app_commands(Registry& reg);
// Sign-in, sessions, local storage, migration, account, sharing and users.
void register_session_commands(Registry& reg);
// The signed-in account, its devices and two-factor sign-in, and user administration.
void register_account_commands(Registry& reg);
// Server accounts: sign-in, restore at start, offline opening, sign-out, sync, PIN reset.
void register_server_commands(Registry& reg);
// Nodes, tags, search, backlinks, link graph, activity, statistics, held notes, addresses.
void register_node_commands(Registry& reg);
// Tags, search, backlinks, link graph, activity, statistics, held notes, file usage, addresses,
// the file text index and the computer name.
void register_query_commands(Registry& reg);
// Attached files, thumbnails, archive extraction, settings files.
void register_file_commands(Registry& reg);
// Exports, the import and the batch rename of attached files.
void register_transfer_commands(Registry& reg);
// Data folder, encryption, backups, the PIN lock, the computer name, printing.
void register_data_commands(Registry& reg);
inline void register_all_commands(Registry& reg) {
    register_app_commands(reg);
    register_session_commands(reg);
    register_server_commands(reg);
    register_node_commands(reg);
    register_query_commands(reg);
    register_file_commands(reg);
    register_transfer_commands(reg);
    register_data_commands(reg);
}

}  // namespace velmar_lib
