// The call tones the program ships, as the real engine opens them while a
// call rings, waits or is refused.

#include <sys/inotify.h>

#include <array>

#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// The files opened in one folder, as inotify reports them.
class OpenWatch {
public:
    // The watch reports opens from the moment it is added, so a test creates it before the call
    // whose tone it expects. IN_NONBLOCK keeps read() from hanging when there is nothing to take.
    // The EXPECTs do not end the test: without a watch, opened() runs to its timeout and fails as
    // well.
    explicit OpenWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    ~OpenWatch() { ::close(fd_); }

    // Whether `name` is opened (or was, since the watch began) before `timeout`.
    bool opened(const std::string& name, std::chrono::milliseconds timeout = 10s) {
        // One deadline for the whole call: opens of other files wake poll() too, and must not
        // start the time again.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Names are looked up before the clock, and seen_ outlives the call, so a tone that
            // was reported while another was awaited is still found.
            if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd p{fd_, POLLIN, 0};
            // A timeout and an interrupted poll() go the same way: back to the top, where the time
            // left decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            alignas(inotify_event) std::array<char, 4096> buf{};
            const auto n = ::read(fd_, buf.data(), buf.size());
            // One read can return several records, each a header followed by e->len bytes of
            // padded name, so the step depends on the record. A failed read gives -1 and the loop
            // is not entered.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
                // An event on the folder itself carries no name.
                if (e->len > 0) seen_.emplace_back(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_;
    std::vector<std::string> seen_;
};

// Hands the engine a temporary copy of the shipped sounds, the same folder that the tests then
// watch.
class SipToneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this test's own, so that other engines' opens do not count.
        std::filesystem::copy(SOLVANI_PROGRAM_SOUNDS, sounds());
    }
    std::filesystem::path sounds() const { return dir_.path() / "sounds"; }
    RealEngine::Setup setup() const {
        RealEngine::Setup s;
        s.sounds = sounds();
        return s;
    }
    Sipp::Options caller(std::uint16_t port) {
        return Sipp::Options("uac_rejected.xml").key("rtp_port", std::to_string(sink_.port())).as("alice").calling(port);
    }

    TempDir dir_;
    RtpSink sink_;
};

TEST_F(SipToneTest, AnIncomingCallRingsAndASecondOneWaits) {
    RealEngine engine(dir_.path() / "engine", setup());
    ASSERT_TRUE(engine.started());
    engine.add_account("sip:alice@127.0.0.1");
    OpenWatch watch(sounds());

    // This call is left ringing until both are hung up below, which is what makes the second one
    // wait.
    Sipp first(dir_.path(), "first", caller(engine.sip_port()));
    auto ringing = engine.wait_call_event("CALL_INCOMING");
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(watch.opened("ring.wav")) << engine.log();

    Sipp second(dir_.path(), "second", caller(engine.sip_port()));
    // The first call has an event of the same type, so the second is told by its different id.
    auto waiting = engine.wait_event([&](const JsonValue& e) {
        return e.value("type", "") == "CALL_INCOMING" && e.value("id", "") != ringing->value("id", "");
    });
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(watch.opened("callwaiting.wav")) << engine.log();

    for (const auto* call : {&*ringing, &*waiting}) {
        engine.accepted("hangup", call->value("id", "") + " scode=486 reason=Busy");
    }
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(engine.log().find(".wav: No such file"), std::string::npos) << engine.log();
}

TEST_F(SipToneTest, AnOutgoingCallHearsRingbackOrBusy) {
    struct Case {
        const char* scenario;
        const char* tone;
    };
    // Engine, peer and watch live for one pass, so busy.wav is looked for among opens that came
    // after the first pass's engine was gone.
    for (const Case c : {Case{"uas_answer_bye.xml", "ringback.wav"}, Case{"uas_busy.xml", "busy.wav"}}) {
        SCOPED_TRACE(c.scenario);
        Sipp peer(dir_.path(), c.scenario, Sipp::Options(c.scenario).key("rtp_port", std::to_string(sink_.port())));
        RealEngine engine(dir_.path() / "engine", setup());
        ASSERT_TRUE(engine.started());
        engine.add_account("sip:alice@127.0.0.1");
        OpenWatch watch(sounds());
        const std::string id = engine.accepted("lvdial", "sip:alice@127.0.0.1 " + peer.uri());
        EXPECT_TRUE(watch.opened(c.tone)) << engine.log();
        EXPECT_TRUE(engine.wait_call_event("CALL_CLOSED", id));
        EXPECT_TRUE(peer.succeeded());
        EXPECT_EQ(engine.log().find(".wav: No such file"), std::string::npos) << engine.log();
    }
}

}  // namespace
}  // namespace solvani
