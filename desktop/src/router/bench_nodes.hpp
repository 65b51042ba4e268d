#pragma once

// Test builds and the bench: an answer of `count` nodes shaped like the store's rows.

#include "router/router.hpp"

namespace velmar_lib {

velmar_core::Result<Reply> bench_nodes(Ctx& ctx, const args::Args& a);

}  // namespace velmar_lib
