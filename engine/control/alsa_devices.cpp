/*
 * Builds the device listing from ALSA's hints in one pass, which fills two name arrays and logs
 * each accepted device per direction. The arrays then go into one compact JSON text, both under
 * the driver "alsa". If ALSA yields no hints, the same structure comes back with empty arrays.
 */
#include "control/alsa_devices.hpp"

#include <alsa/asoundlib.h>

#include <string_view>

#include "common/baresip_api.hpp"
#include "json/json_value.hpp"
#include "json/json_writer.hpp"
#include "text/text_decoding.hpp"

namespace solvani::sip_engine {

namespace {

std::string hint(void* h, const char* id) {
    char* v = snd_device_name_get_hint(h, id);
    if (v == nullptr) return {};
    std::string out(v);
    // ALSA hands over a malloc'ed string, so it is copied and freed here; a hint that is absent
    // has already returned as an empty string.
    std::free(v);
    return out;
}

// ALSA descriptions run over several lines.
std::string one_line(std::string text) {
    // The inserted ", " holds no newline, so searching again from the same place still moves on:
    // "Card\nFront" becomes "Card, Front".
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, ", ");
    return text;
}

}  // namespace

std::string alsa_device_listing() {
    JsonValue src = JsonValue::array();
    JsonValue play = JsonValue::array();
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints != nullptr) {
        for (void** h = hints; *h != nullptr; ++h) {
            const std::string name = decode_utf8_lossy(hint(*h, "NAME"));
            if (name.empty()) continue;
            const std::string desc = decode_utf8_lossy(one_line(hint(*h, "DESC")));
            const std::string io = hint(*h, "IOID");
            const std::string shown = desc.empty() ? name : desc;
            // ALSA leaves IOID out for a device that works both ways, so an empty value puts the
            // name in both arrays.
            if (io.empty() || io == "Output") {
                play.push_back(name);
                info("alsa/device/play: %s (%s)\n", shown.c_str(), name.c_str());
            }
            if (io.empty() || io == "Input") {
                src.push_back(name);
                info("alsa/device/src: %s (%s)\n", shown.c_str(), name.c_str());
            }
        }
        snd_device_name_free_hint(hints);
    }
    const JsonValue listing{{"src", JsonValue::array({JsonValue{{"driver", "alsa"}, {"devices", src}}})},
                            {"play", JsonValue::array({JsonValue{{"driver", "alsa"}, {"devices", play}}})}};
    JsonWriter w(JsonWriter::Layout::Compact);
    w.generic(listing);
    return w.take();
}

}  // namespace solvani::sip_engine
