#pragma once

// The registrations that register_session_commands gathers, one per area.

#include "router/router.hpp"

namespace velmar_lib {

// share_people, share_person, share_grants, share_grant, share_set_level, share_revoke,
// share_invitations, share_invite, share_delete_invitation and share_join.
void register_share_commands(Registry& reg);
// migrate_plan, migrate_connect, migrate_verify_2fa, migrate_run, migrate_set_storage,
// migrate_resolve, migrate_finish and migrate_cancel.
void register_migrate_commands(Registry& reg);

}  // namespace velmar_lib
