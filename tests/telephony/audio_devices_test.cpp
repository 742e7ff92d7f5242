/*
 * Checks how the list of audio devices is put together and which device ids are accepted. The list
 * starts with the system default, followed by the devices of the platform's driver, named from a
 * map of ids to names. The id check is separate and works on the bytes and control characters of
 * the text, not on whether the device exists.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/engine_platform.hpp"
#include "telephony/audio_devices.hpp"

namespace solvani {
namespace {

// Flattens the list to id=name; pairs, so that one comparison covers the order, the repeats and
// the names.
std::string listed(const std::vector<AudioDevice>& list) {
    std::string out;
    for (const auto& d : list) out += d.id + "=" + d.name + ";";
    return out;
}

// Only the platform's own driver counts (ALSA here, WASAPI on Windows), in
// exactly that spelling.
TEST(AudioDevices, DefaultFirstThenThePlatformDriversDevicesInEngineOrder) {
    const std::string driver(engine_audio_driver());
    std::string upper = driver;
    // Shifting letters this way works because the driver names are made of lower-case ASCII
    // letters alone.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    // The platform's driver appears twice, and the devices of both entries are taken, so {mic-1}
    // is listed twice.
    const std::vector<DriverDevices> side = {
        {driver, {"{mic-1}", "default", "{mic-2}"}},
        {driver == "wasapi" ? "alsa" : "wasapi", {"{wave-1}"}},
        {upper, {"{upper}"}},
        {driver, {"{mic-1}"}},
    };
    const std::unordered_map<std::string, std::string> names = {{"{mic-1}", "Microfono (USB)"}, {"{wave-1}", "x"}};
    EXPECT_EQ(listed(audio_device_list(side, names)),
              "default=Predefinito di sistema;{mic-1}=Microfono (USB);{mic-2}={mic-2};{mic-1}=Microfono (USB);");
    EXPECT_EQ(listed(audio_device_list({}, {})), "default=Predefinito di sistema;");
}

TEST(AudioDevices, DeviceIdsTheEngineCanTake) {
    // The limit counts bytes: é takes two, so 118 letters and é make exactly 120 and pass, while
    // 119 and é make 121.
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"default", true},
        {"{0.0.1.00000000}.{a1b2}", true},
        {"Altoparlanti «Sala» · 2", true},
        {std::string(120, 'x'), true},
        {std::string(118, 'x') + "é", true},  // 120 bytes
        {std::string(119, 'x') + "é", false},  // 121 bytes
        {"", false},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"a\u0085b", false},  // C1
        {"a\u009f", false},
        {"a\u00a0b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_audio_device_id(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace solvani
