// The control channel against an in-test peer on a loopback connection.

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#endif

#include <fstream>
#include <future>

#include "engine/link_fixture.hpp"
#include "platform/describe_error.hpp"

namespace solvani {
namespace {

#ifdef _WIN32
// Whether a thread of this process has the description `wanted`.
bool thread_named(std::string_view wanted) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, so on a Windows without this function the program still loads and the
    // helper just answers false.
    FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    if (proc == nullptr) return false;
    // The step through void (*)() avoids the compiler's warning about casting between unrelated
    // function types.
    auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(proc));
    // Widens byte by byte, which is right for ASCII names only.
    const std::wstring want(wanted.begin(), wanted.end());
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more && !found; more = ::Thread32Next(snapshot, &entry)) {
        // The snapshot lists the threads of the whole system, whatever process id is passed to it.
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
        HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        // A thread may have ended since the snapshot was taken; it is passed over.
        if (thread == nullptr) continue;
        PWSTR name = nullptr;
        if (SUCCEEDED(get(thread, &name)) && name != nullptr) {
            found = want == name;
            ::LocalFree(name);
        }
        ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
    return found;
}
#else
// Reads the names from /proc. Linux keeps at most 15 characters of a thread name, so a longer
// wanted text would never match; baresip-ctrl has 12. A thread that ends during the walk gives an
// empty name.
bool thread_named(std::string_view wanted) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == wanted) return true;
    }
    return false;
}
#endif

TEST_F(LinkTest, ReaderRunsOnItsNamedThread) {
    // The thread names itself as it starts.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!thread_named("baresip-ctrl") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(thread_named("baresip-ctrl"));
}

// The rows share one connection and their tokens count up from t1, so inserting or moving a row
// means renumbering the others. Only a literal true counts as ok, and data that is missing or no
// string reads as empty. Absent params leave the key out, while empty ones are sent as "".
TEST_F(LinkTest, RequestsCarryCountedTokensAndRepliesReadLeniently) {
    struct Case {
        std::optional<std::string_view> params;
        std::string_view expected_request;
        std::string_view reply_rest;
        Response expected;
    };
    const Case cases[] = {
        {"k\"ey", R"({"command":"c","params":"k\"ey","token":"t1"})", R"(,"ok":true,"data":"fine")", {true, "fine"}},
        {std::nullopt, R"({"command":"c","token":"t2"})", R"(,"ok":true)", {true, ""}},
        {"", R"({"command":"c","params":"","token":"t3"})", R"(,"data":"x")", {false, "x"}},
        {std::nullopt, R"({"command":"c","token":"t4"})", R"(,"ok":true,"data":42)", {true, ""}},
        {std::nullopt, R"({"command":"c","token":"t5"})", R"(,"ok":"yes","data":"y","extra":[1])", {false, "y"}},
    };
    for (const auto& c : cases) {
        // engine_request blocks until its reply arrives, so the peer has to answer from a second
        // thread.
        std::thread peer([&] {
            const std::string got = peer_->next_payload();
            EXPECT_EQ(got, c.expected_request);
            const auto token = parse_json_value(got).value().at("token").get<std::string>();
            peer_->reply(token, c.reply_rest);
        });
        auto r = engine_request(*engine_, "c", c.params, 5s);
        // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a thread
        // that was not joined ends the program.
        peer.join();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.expected) << c.expected_request;
    }
    EXPECT_EQ(engine_->pending().size(), 0U);
}

TEST_F(LinkTest, ConcurrentRequestsEachGetTheirOwnReply) {
    constexpr int kThreads = 8;
    std::thread peer([&] {
        std::vector<std::string> tokens;
        // No answer goes out until eight requests have arrived, so a channel that let only one
        // request wait at a time would time out here.
        for (int i = 0; i < kThreads; ++i) {
            const auto req = peer_->next_request();
            tokens.push_back(req.at("token").get<std::string>() + "|" + req.at("params").get<std::string>());
        }
        // Answer in the reverse order of arrival, echoing the parameter.
        for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
            // An entry such as t3|p5 splits into the token t3 and the echoed parameter p5. Arrival
            // order is arbitrary, so t3 need not belong to sender 3.
            const auto bar = it->find('|');
            peer_->reply(it->substr(0, bar), R"(,"ok":true,"data":")" + it->substr(bar + 1) + "\"");
        }
    });
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> senders;
    for (int i = 0; i < kThreads; ++i) {
        senders.emplace_back([&, i] {
            auto r = engine_request(*engine_, "echo", "p" + std::to_string(i), 5s);
            // Each sender writes only its own element of a vector sized beforehand, so no lock is
            // needed.
            results[static_cast<std::size_t>(i)] = r ? r->data : r.error().text();
        });
    }
    for (auto& t : senders) t.join();
    peer.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], "p" + std::to_string(i));
}

TEST_F(LinkTest, UnansweredRequestTimesOutAndItsLateReplyIsDropped) {
    auto r = engine_request(*engine_, "lvdial", "sip:a@b 201", 100ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "timeout del comando 'lvdial'");
    EXPECT_EQ(engine_->pending().size(), 0U);
    // The request did reach the peer; it only went unanswered. Reading it here also clears the way
    // for the next request.
    EXPECT_EQ(peer_->next_request().at("token"), "t1");
    // The late reply and one for a token never sent change nothing.
    peer_->reply("t1", R"(,"ok":true,"data":"late")");
    peer_->reply("t77", R"(,"ok":true,"data":"stray")");
    std::thread peer([&] {
        EXPECT_EQ(peer_->next_request().at("token"), "t2");
        peer_->reply("t2", R"(,"ok":true,"data":"second")");
    });
    // The two stray replies were sent earlier on the same connection, so the reader meets them
    // before the answer to t2. Getting "second" shows that neither was taken for it.
    auto second = engine_request(*engine_, "lvversion", std::nullopt, 5s);
    peer.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data, "second");
}

// An engine that stops reading cannot hold a request beyond its time-out,
// whether it waits in the write or behind another writer.
TEST_F(LinkTest, WritesToAnEngineThatStopsReadingEndWithTheirTimeOut) {
    // 16 << 20 is 16,777,216 bytes, so the write stalls partway, as the peer does not read in this
    // test.
    const std::string big(16u << 20, 'x');  // far more than the socket buffers take
    // (Its time-out also covers building the 16 MiB frame, slow in a debug build under Wine.)
    auto stalled = std::async(std::launch::async, [&] { return engine_request(*engine_, "lvua", big, 2s); });
    auto behind = std::async(std::launch::async, [&] { return engine_request(*engine_, "lvversion", std::nullopt, 300ms); });
    const bool in_time = stalled.wait_for(5s) == std::future_status::ready && behind.wait_for(5s) == std::future_status::ready;
    // The futures come from std::async and wait for their threads when destroyed, so returning
    // from a failed assertion with a writer still stuck would hang the test.
    if (!in_time) engine_->shutdown_connection();  // frees the writers before failing
    ASSERT_TRUE(in_time);
    const auto first = stalled.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "errore di I/O: " + describe_error(std::make_error_code(std::errc::timed_out)));
    // The other one either waited for the writer or sent its frame before
    // the big one and waited for a reply: both end with its own time-out.
    const auto second = behind.get();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().kind == EngineError::Kind::Io || second.error().kind == EngineError::Kind::Timeout)
        << second.error().text();
    EXPECT_EQ(engine_->pending().size(), 0U);
    // The frame cut short leaves nothing readable: the connection is shut down.
    const auto events = events_.wait_for(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), stopped_event());
}

// Eight payloads go out and three arrive as events. What counts is that the key event is present,
// even with a null value, and that response is not literally true; an object with response true is
// taken as a reply, and its unknown token is dropped.
TEST_F(LinkTest, EventsAreHandedOverInOrderAndBadPayloadsAreIgnored) {
    peer_->send("not json");
    peer_->send(R"({"event":"a"} x)");
    peer_->send("[1,2]");
    peer_->send(R"({"type":"no event key"})");
    peer_->send(R"({"response":true,"event":"x","token":"t3"})");
    peer_->send(R"({"response":false,"event":"first","class":"call"})");
    peer_->send(R"({"response":"yes","event":"second"})");
    peer_->send(R"({"event":null,"type":"third"})");
    const auto got = events_.wait_for(3);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].at("event"), "first");
    EXPECT_EQ(got[0].at("class"), "call");
    EXPECT_EQ(got[1].at("event"), "second");
    EXPECT_EQ(got[2].at("type"), "third");
    for (auto id : events_.ids()) EXPECT_EQ(id, engine_->id());
    EXPECT_EQ(events_.ended(), (std::vector<bool>{false, false, false}));
}

TEST_F(LinkTest, FramingErrorEndsTheConnection) {
    std::thread peer([&] {
        (void)peer_->next_request();
        peer_->send(R"({"event":"before"})");
        // Frames read together with a framing error are dropped with it.
        (void)events_.wait_for(1);
        // A frame is a length, a colon, the payload and a comma. Here X stands where the comma
        // belongs after the three bytes abc.
        peer_->send_raw("3:abcX");
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = engine_request(*engine_, "lvdevices", std::nullopt, 5s);
    peer.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Stopped);
    EXPECT_EQ(r.error().text(), "il motore SIP si è fermato");
    // The waiting request ends as soon as the connection does, well before its own limit of 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const auto got = events_.wait_for(2);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[1], stopped_event());
    EXPECT_EQ(events_.ids()[1], engine_->id());
    // The flag tells the two apart: false for an event the engine sent, true for the stop reported
    // because the connection ended.
    EXPECT_EQ(events_.ended(), (std::vector<bool>{false, true}));
    engine_->wait_reader_ended();
    // The connection is shut down: a later request cannot be written.
    auto after = engine_request(*engine_, "lvversion", std::nullopt, 200ms);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, EngineError::Kind::Io);
    EXPECT_TRUE(after.error().text().starts_with("errore di I/O: ")) << after.error().text();
    EXPECT_EQ(engine_->pending().size(), 0U);
}

TEST_F(LinkTest, PeerClosingStopsWaitersAndReportsOneStop) {
    std::thread peer([&] {
        (void)peer_->next_request();
        (void)peer_->next_request();
        // Closes only after both requests have arrived, so both callers are waiting when the
        // connection ends.
        peer_->close();
    });
    // Starts with an Io error, so the check for Stopped below fails if the thread never stores a
    // result.
    std::expected<Response, EngineError> a = std::unexpected(EngineError::io("unset"));
    std::thread other([&] { a = engine_request(*engine_, "a", std::nullopt, 5s); });
    auto b = engine_request(*engine_, "b", std::nullopt, 5s);
    other.join();
    peer.join();
    // Once the reader has ended no further event can come from it, so a count of one below means
    // exactly one stop for two waiting requests.
    engine_->wait_reader_ended();
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().kind, EngineError::Kind::Stopped);
    EXPECT_EQ(b.error().kind, EngineError::Kind::Stopped);
    const auto got = events_.wait_for(1);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], stopped_event());
}

// Pins the texts to the letter, since other code passes them on as status or result. ended and
// refused carry the given text alone, while io and binary_missing put a fixed beginning before it.
TEST(EngineErrorTest, Texts) {
    const std::pair<EngineError, std::string_view> cases[] = {
        {EngineError::binary_missing("/opt/x/baresip"), "motore SIP non trovato: /opt/x/baresip"},
        {EngineError::io("Broken pipe (os error 32)"), "errore di I/O: Broken pipe (os error 32)"},
        {EngineError::not_responding(), "il motore SIP non risponde"},
        {EngineError::ended("indirizzo SIP non disponibile"), "indirizzo SIP non disponibile"},
        {EngineError::auth_failed(), "autenticazione con il motore SIP non riuscita"},
        {EngineError::timeout("lvdial"), "timeout del comando 'lvdial'"},
        {EngineError::stopped(), "il motore SIP si è fermato"},
        {EngineError::bad_response(), "risposta del motore non valida"},
        {EngineError::refused("busy"), "busy"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
}

}  // namespace
}  // namespace solvani
