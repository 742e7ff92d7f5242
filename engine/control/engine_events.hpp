#pragma once

// The events the engine sends: 1.0.0's own, as its event dictionary has them,
// with "event": true, the transfer renamed CALL_TRANSFER, and neither SDP,
// level-meter nor RTCP events. Texts are made valid UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include "common/baresip_api.hpp"
#include "json/json_value.hpp"

namespace solvani::sip_engine {

// Nothing for the events the engine does not pass on.
[[nodiscard]] std::optional<JsonValue> engine_event(struct ua* ua, enum ua_event ev, struct call* call,
                                                    const char* prm);

// A call event of our own type (CALL_OUTGOING), with the call's fields.
[[nodiscard]] JsonValue call_event(struct call* call, std::string_view type);

// {"event":true,"class":"presence","type":"EXT_STATE","uri":…,"state":…}
[[nodiscard]] JsonValue ext_state_event(std::string_view uri, std::string_view state);

}  // namespace solvani::sip_engine
