#include "telephony/audio_commands.hpp"

#include <algorithm>
#include <utility>

#include "engine/engine_commands.hpp"
#include "engine/engine_slot.hpp"
#include "engine/engine_start.hpp"
#include "platform/describe_error.hpp"
#include "telephony/audio_devices.hpp"
#include "telephony/volume_ladder.hpp"

namespace solvani {

namespace {

VolumeView volume_view(std::uint32_t percent) { return {.percent = percent, .min = volume_min, .max = volume_max}; }

bool engine_outdated(Locked<JsonValue>& status) {
    return status.with([](const JsonValue& s) {
        const auto type = s.find("type");  // end() for a status that is no object
        return type != s.end() && *type == "ENGINE_OUTDATED";
    });
}

}  // namespace

std::expected<AudioView, std::string> get_audio(TelephonyContext& ctx) {
    AudioView view{.settings = ctx.audio.get(), .inputs = {}, .outputs = {}};
    auto engine = engine_handle(ctx.engine);
    if (!engine) {
        view.inputs = {system_default_device()};
        view.outputs = {system_default_device()};
        return view;
    }
    auto devices = engine_devices(**engine, engine_command_timeout);
    if (!devices) return std::unexpected(devices.error().text());
    const auto names = engine_log_devices(**engine);
    view.inputs = audio_device_list(devices->src, names);
    view.outputs = audio_device_list(devices->play, names);
    return view;
}

std::expected<void, std::string> set_audio(TelephonyContext& ctx, const AudioSettings& settings) {
    if (!is_audio_device_id(settings.input) || !is_audio_device_id(settings.output)) {
        return std::unexpected(std::string(invalid_audio_device_text));
    }
    AudioSettings chosen = settings;
    chosen.volume = ctx.audio.with([](const AudioSettings& s) { return s.volume; });
    if (auto saved = save_audio_settings(ctx.data_dir, chosen); !saved) {
        return std::unexpected(describe_error(saved.error()));
    }
    ctx.audio.set(chosen);

    auto engine = engine_handle(ctx.engine);
    if (!engine) return {};  // the next start applies the stored choice
    // Both are sent even for "default", and for a change of echo
    // cancellation alone: the specifications carry it.
    const EngineAudio audio = engine_audio_config(ctx.audio);
    if (auto r = engine_call(**engine, "ausrc", source_device_spec(audio)); !r) return std::unexpected(r.error());
    if (auto r = engine_call(**engine, "auplay", player_device_spec(audio)); !r) return std::unexpected(r.error());
    return {};
}

std::expected<VolumeView, std::string> change_volume(TelephonyContext& ctx, std::int32_t delta) {
    const std::uint32_t current = ctx.audio.with([](const AudioSettings& s) { return s.volume; });
    const std::int32_t steps = std::clamp(delta, -8, 8);
    // Reading the volume leaves a value off the ladder (a hand-edited file) as it is.
    if (steps == 0) return volume_view(current);
    const std::uint32_t target = volume_step(current, steps);
    if (target == current) return volume_view(current);

    if (auto engine = engine_handle(ctx.engine)) {
        if (engine_outdated(ctx.engine_status)) {
            return std::unexpected(std::string(volume_unavailable_prefix) + std::string(engine_outdated_text));
        }
        if (auto set = engine_set_volume(**engine, target, engine_command_timeout); !set) {
            return std::unexpected(set.error().text());
        }
    }
    // The write happens under the lock, so that a restore's settings and this
    // volume cannot interleave in audio.json.
    auto saved = ctx.audio.with([&](AudioSettings& s) {
        s.volume = target;
        return save_audio_settings(ctx.data_dir, s);
    });
    if (!saved) return std::unexpected(describe_error(saved.error()));
    return volume_view(target);
}

}  // namespace solvani
