#pragma once

// The extensions whose state the engine reports (free, ringing, busy,
// offline): colleagues' numbers in the contacts (phones labelled "Interno")
// and on the key panel, watched through the first enabled PBX account that
// is registered. The engine's watch list is kept equal to that set by
// sending only the differences; the states arrive as EXT_STATE events
// (engine_events.hpp).
//
// Refreshes are serialised by watch_sync_lock, held across their engine
// requests; the data locks are taken one at a time, only to copy or change.

#include <string>
#include <unordered_map>

#include "engine/engine.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::string_view extension_phone_label = "Interno";

// Brings the engine's watches in line with the contacts, the key panel and
// the registrations. Without an engine it changes nothing; failures are not
// reported (a refused watch is tried again by the next refresh). Runs on the
// caller's thread and may wait up to 5 s for each of its two requests.
void refresh_ext_watches(TelephonyContext& ctx);

// refresh_ext_watches on a thread of its own; returns at once. Call it after
// a change to the contacts or the keys, and wherever a caller must not wait
// for the engine.
void spawn_ext_watch_refresh(TelephonyContext& ctx);

// Forgets every watch and state and tells the engine to drop all of its
// watches (the answer is ignored); before accounts are registered anew.
void clear_ext_watches(TelephonyContext& ctx, Engine& engine);

// The last known state of each watched extension: number -> state.
[[nodiscard]] std::unordered_map<std::string, std::string> get_ext_states(TelephonyContext& ctx);

}  // namespace solvani
