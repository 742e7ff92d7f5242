/*
 * Builds the JSON objects for engine events. Stack events are first encoded by the stack into its
 * own dictionary, which from_odict() and from_entry() copy recursively into a JsonValue.
 * engine_event() filters and adjusts them, call_event() borrows the same encoding for other type
 * names, and ext_state_event() builds its object without the stack.
 */
#include "control/engine_events.hpp"

#include "text/text_decoding.hpp"

namespace solvani::sip_engine {

namespace {

JsonValue from_odict(const struct odict* od);

// Arrays and objects share the same list inside the dictionary; for an array the entries' keys are
// left out and their order is kept.
JsonValue from_entry(const struct odict_entry* e) {
    switch (e->type) {
        case ODICT_OBJECT:
            return from_odict(e->u.odict);
        case ODICT_ARRAY: {
            JsonValue arr = JsonValue::array();
            for (struct le* le = list_head(&e->u.odict->lst); le; le = le->next) {
                arr.push_back(from_entry(static_cast<const struct odict_entry*>(le->data)));
            }
            return arr;
        }
        case ODICT_STRING:
            return decode_utf8_lossy(e->u.str ? e->u.str : "");
        case ODICT_INT:
            return e->u.integer;
        case ODICT_DOUBLE:
            return e->u.dbl;
        case ODICT_BOOL:
            return e->u.boolean;
        case ODICT_NULL:
            break;
    }
    return nullptr;
}

JsonValue from_odict(const struct odict* od) {
    JsonValue obj = JsonValue::object();
    for (struct le* le = list_head(&od->lst); le; le = le->next) {
        const auto* e = static_cast<const struct odict_entry*>(le->data);
        // Assignment by key: if a key came twice, the later entry would win.
        obj[decode_utf8_lossy(e->key ? e->key : "")] = from_entry(e);
    }
    return obj;
}

// Gives nothing when the dictionary cannot be allocated or the stack cannot encode the event.
std::optional<JsonValue> encode(struct ua* ua, enum ua_event ev, struct call* call, const char* prm) {
    struct odict* od = nullptr;
    if (odict_alloc(&od, 16) != 0) return std::nullopt;
    std::optional<JsonValue> out;
    if (event_encode_dict(od, ua, ev, call, prm) == 0) out = from_odict(od);
    // The JSON holds its own copies by now, so the dictionary can go, whether or not the encoding
    // worked.
    mem_deref(od);
    if (out) (*out)["event"] = true;
    return out;
}

}  // namespace

std::optional<JsonValue> engine_event(struct ua* ua, enum ua_event ev, struct call* call, const char* prm) {
    // Dropped before any encoding is done for them.
    switch (ev) {
        case UA_EVENT_VU_TX:
        case UA_EVENT_VU_RX:
        case UA_EVENT_CALL_RTCP:
        case UA_EVENT_CALL_LOCAL_SDP:
        case UA_EVENT_CALL_REMOTE_SDP:
            return std::nullopt;
        default:
            break;
    }
    auto event = encode(ua, ev, call, prm);
    if (event && ev == UA_EVENT_CALL_TRANSFER) (*event)["type"] = "CALL_TRANSFER";
    return event;
}

// The progress event is just a carrier that brings the call's fields; its type is overwritten
// below. If encoding fails, a bare object with the class still goes out, so callers need no error
// path.
JsonValue call_event(struct call* call, std::string_view type) {
    auto event = encode(call_get_ua(call), UA_EVENT_CALL_PROGRESS, call, nullptr);
    if (!event) event = JsonValue{{"event", true}, {"class", "call"}};
    (*event)["type"] = std::string(type);
    return *event;
}

JsonValue ext_state_event(std::string_view uri, std::string_view state) {
    return JsonValue{{"event", true},
                     {"class", "presence"},
                     {"type", "EXT_STATE"},
                     {"uri", decode_utf8_lossy(uri)},
                     {"state", std::string(state)}};
}

}  // namespace solvani::sip_engine
