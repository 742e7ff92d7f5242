#pragma once

// The audio source "lvmoh": the hold-music file named by its device, played
// in a loop at the pace of the call's packets. A held call sends it instead
// of the microphone.

#include <string_view>

#include "common/baresip_api.hpp"

namespace solvani::sip_engine {

inline constexpr const char* hold_music_source = "lvmoh";

class HoldMusicSource {
public:
    HoldMusicSource();
    HoldMusicSource(const HoldMusicSource&) = delete;
    HoldMusicSource& operator=(const HoldMusicSource&) = delete;
    ~HoldMusicSource();

private:
    struct ausrc* source_ = nullptr;
};

}  // namespace solvani::sip_engine
