// Hold music and DTMF on the wire: what the real engine sends to an RTP sink.

#include <fstream>

#include "engine/engine_commands.hpp"
#include "platform/engine_platform.hpp"
#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

using Clock = std::chrono::steady_clock;

// Runs calls from a real engine to SIPp peers and judges the engine by the RTP packets that reach
// a sink in the test. Every test gets a fresh engine with a generated tone as hold music and one
// account. The order matters: the sink comes first, since uas() writes its port into the peer's
// scenario, then the peer, whose own port established_call() dials. second_after() then cuts one
// second out of the sink's audio for counting and for telling music from silence. The last test
// makes no call and checks device, volume and hold music commands instead.
class SipMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written and closed before the engine starts, since the start options name this file.
        std::ofstream(dir_.path() / "tone.wav", std::ios::binary) << tone_wav();
        engine_ = std::make_unique<RealEngine>(dir_.path() / "engine",
                                               RealEngine::Setup{.hold_music = dir_.path() / "tone.wav"});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use engine_
        // without checking it.
        ASSERT_TRUE(engine_->started());
        engine_->add_account(alice_);
    }
    // Peers and sinks are locals of the test body, so they are already gone when the engine is
    // stopped here.
    void TearDown() override { engine_.reset(); }

    Sipp::Options uas(std::string scenario, const RtpSink& sink) {
        return Sipp::Options(std::move(scenario)).key("rtp_port", std::to_string(sink.port()));
    }
    std::string established_call(const Sipp& peer) {
        const std::string id = engine_->accepted("lvdial", alice_ + " " + peer.uri());
        // The id is returned even when the call was not established; the failure is recorded and
        // the test goes on.
        EXPECT_TRUE(engine_->wait_call_event("CALL_ESTABLISHED", id));
        return id;
    }

    // The audio packets of the second that follows the first one matching.
    static std::vector<RtpSink::Packet> second_after(const RtpSink& sink, Clock::time_point since,
                                                     const std::function<bool(const RtpSink::Packet&)>& first) {
        std::optional<Clock::time_point> start;
        EXPECT_TRUE(eventually(
            [&] {
                for (const auto& p : sink.audio_since(since)) {
                    // Only the first match sets the start; later polls go through the same packets
                    // again and must not move it.
                    if (!start && first(p)) start = p.at;
                }
                // The second to be measured plus 200 ms for late packets. Both have to fit into
                // the 5 s limit, so the first match must come within about 3.8 s.
                return start && Clock::now() > *start + 1200ms;
            },
            5s));
        std::vector<RtpSink::Packet> out;
        if (!start) return out;
        for (const auto& p : sink.audio_since(*start)) {
            // Measured from the first match, not from `since`, so packets sent before the engine
            // switched over are left out. With no match the result is empty.
            if (p.at < *start + 1s) out.push_back(p);
        }
        return out;
    }

    TempDir dir_;
    std::string alice_ = "sip:alice@127.0.0.1";
    std::unique_ptr<RealEngine> engine_;
};

TEST_F(SipMediaTest, HoldSendsTheMusicAndResumeTheMicrophone) {
    RtpSink sink;
    Sipp peer(dir_.path(), "peer", uas("uas_hold.xml", sink));
    const std::string id = established_call(peer);

    // Taken before the command, so no packet sent while it is being answered is missed.
    const auto held_at = Clock::now();
    engine_->accepted("lvhold", id + " on");
    const auto music = second_after(sink, held_at, carries_sound);
    // Packets of 20 ms make 50 a second, and two either way are allowed. The count also guards the
    // next check, since all_of holds for an empty list.
    EXPECT_GE(music.size(), 48U);
    EXPECT_LE(music.size(), 52U);
    EXPECT_TRUE(std::all_of(music.begin(), music.end(), carries_sound));

    const auto resumed_at = Clock::now();
    engine_->accepted("lvhold", id + " off");
    // Music packets still arriving after the command are skipped; once the first silent one is in,
    // no music may follow.
    const auto after = second_after(sink, resumed_at, [](const RtpSink::Packet& p) { return !carries_sound(p); });
    EXPECT_GE(after.size(), 48U);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), carries_sound));

    engine_->accepted("hangup", id);
    EXPECT_TRUE(peer.succeeded());
}

TEST_F(SipMediaTest, AnotherCallEndingLeavesTheHeldCallHeld) {
    RtpSink held_sink;
    RtpSink other_sink;
    Sipp held_peer(dir_.path(), "held", uas("uas_held.xml", held_sink));
    const std::string held = established_call(held_peer);
    engine_->accepted("lvhold", held + " on");
    // Music must be flowing before the second call starts, or the later check would not show that
    // it went on.
    ASSERT_FALSE(second_after(held_sink, Clock::now(), carries_sound).empty());

    Sipp other_peer(dir_.path(), "other", uas("uas_answer_bye.xml", other_sink));
    const std::string other = established_call(other_peer);
    // The test sends no hangup for this call, so the close comes from the peer's side.
    ASSERT_TRUE(engine_->wait_call_event("CALL_CLOSED", other));
    EXPECT_TRUE(other_peer.succeeded());

    // Counted from after the other call closed, so music sent earlier cannot satisfy it.
    const auto music = second_after(held_sink, Clock::now(), carries_sound);
    EXPECT_GE(music.size(), 48U);
    EXPECT_TRUE(std::all_of(music.begin(), music.end(), carries_sound));
    engine_->accepted("hangup", held);
    // No resume reached the held peer: its scenario takes nothing but the BYE.
    EXPECT_TRUE(held_peer.succeeded());
}

TEST_F(SipMediaTest, DtmfDigitsAreOneTelephoneEventEach) {
    RtpSink sink;
    Sipp peer(dir_.path(), "peer", uas("uas_answer.xml", sink));
    const std::string id = established_call(peer);
    engine_->accepted("lvdtmf", id + " 123#");

    // RFC 4733: the packets of one event share its timestamp; the end bit
    // closes it. 1, 2, 3 are events 1 to 3, # is 11.
    std::vector<int> events;
    ASSERT_TRUE(eventually(
        [&] {
            // Each poll goes through all packets from the start, so the digits of the previous
            // pass must go first.
            events.clear();
            std::optional<std::uint32_t> current;
            for (const auto& p : sink.packets()) {
                if (p.pt != 101 || p.payload.size() < 4) continue;
                const bool end = (static_cast<unsigned char>(p.payload[1]) & 0x80) != 0;
                // The end packet of an event is normally repeated with the same timestamp, so only
                // the first one per timestamp counts. A digit pressed twice would have two
                // timestamps and count twice.
                if (end && current != p.timestamp) {
                    current = p.timestamp;
                    events.push_back(static_cast<unsigned char>(p.payload[0]));
                }
            }
            return events.size() >= 4;
        },
        5s));
    EXPECT_EQ(events, (std::vector<int>{1, 2, 3, 11}));

    // One bad character refuses the whole command, although 1 and 2 are valid.
    const Response bad = engine_->request("lvdtmf", id + " 12x");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.data, "parametri non validi");
    engine_->accepted("hangup", id);
    EXPECT_TRUE(peer.succeeded());
}

TEST_F(SipMediaTest, DevicesVolumeAndHoldMusicThroughTheBackEndsOwnOperations) {
    Engine& engine = engine_->engine();
    EXPECT_EQ(engine_version(engine, 5s), 2U);

    // The listing reads as the back end's EngineDevices, of the platform's
    // driver, and every device has its name in the log.
    auto devices = engine_devices(engine, 5s);
    ASSERT_TRUE(devices) << devices.error().text();
    // These sizes are asserted because the lines below index element 0.
    ASSERT_EQ(devices->src.size(), 1U);
    ASSERT_EQ(devices->play.size(), 1U);
    EXPECT_EQ(devices->src[0].driver, engine_audio_driver());
    EXPECT_EQ(devices->play[0].driver, engine_audio_driver());
    const auto names = engine_log_devices(engine);
    for (const auto* side : {&devices->src[0], &devices->play[0]}) {
        for (const auto& id : side->devices) EXPECT_TRUE(names.contains(id)) << id;
    }

    EXPECT_EQ(engine_set_volume(engine, 150, 5s), 150U);
    EXPECT_EQ(engine_set_volume(engine, 600, 5s), 400U);  // sent as 400
    // engine_set_volume() lowers too high a value to 400 itself, so the engine's own limit is
    // reached only by a raw request.
    const Response loud = engine_->request("lvvolume", "401");
    EXPECT_FALSE(loud.ok);
    EXPECT_EQ(loud.data, "volume non valido");

    EngineAudio chosen;
    chosen.input = "hw:CARD=USB,DEV=0";
    chosen.output = "plughw:CARD=USB,DEV=0";
    EXPECT_TRUE(engine_select_audio(engine, chosen));
    EXPECT_EQ(engine_->accepted("ausrc", source_device_spec(chosen)), "");
    const Response unknown = engine_->request("auplay", "nessuno,default");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.data, "modulo audio sconosciuto: nessuno");

    // SetUp handed over tone.wav, but the running engine knows the music as moh.wav.
    EXPECT_EQ(engine_->accepted("lvmohfile", "moh.wav"), "");
    // A path that leaves the folder gets the same answer as a missing file, with the name repeated
    // as it was sent.
    for (const char* name : {"../moh.wav", "mancante.wav", ""}) {
        const Response r = engine_->request("lvmohfile", name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.data, std::string("file di attesa non trovato: ") + name);
    }
}

}  // namespace
}  // namespace solvani
