#pragma once

// The SIP session behind a call. 1.0.0 has no accessor for it; this is the
// one place that reads 1.0.0's private layout of a call, and it does so only
// when the running engine is exactly 1.0.0 and the call's neighbouring values
// are those the public functions return. Otherwise there is no session.

#include "common/baresip_api.hpp"

namespace solvani::sip_engine {

// Checks the engine executable once (call at load).
void check_engine_build();

[[nodiscard]] struct sipsess* call_session(struct call* call);

}  // namespace solvani::sip_engine
