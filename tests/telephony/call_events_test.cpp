// What the engine's call events do: the call's data for the page, the
// history, forwarding, the incoming-call notification and re-dials.

#include <gtest/gtest.h>

#include <future>

#include "engine/engine_commands.hpp"
#include "history/call_history.hpp"
#include "telephony/call_recording.hpp"
#include "telephony/engine_events.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/redial.hpp"
#include "telephony/telephony_fixture.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

using Lines = std::vector<std::string>;

JsonValue event(std::string_view text) { return parse_json_value(text).value(); }

void send(TelephonyFixture& f, std::string_view text) { on_engine_event(f.ctx, event(text), EngineEventSource{}); }

AccountEntry labelled(std::string id, std::string label, std::string user, std::string domain, bool enabled = true) {
    AccountEntry e = make_account(std::move(id), std::move(user), std::move(domain));
    e.label = std::move(label);
    e.enabled = enabled;
    return e;
}

Contact contact(std::string name, std::string company, std::string number) {
    Contact c;
    c.id = name;
    c.name = std::move(name);
    c.company = std::move(company);
    c.phones = {{"Cellulare", std::move(number)}};
    return c;
}

// Level meters, media descriptions, RTCP reports and module notices change
// nothing and reach nobody; the prefix needs three bytes and the suffix four.
TEST(CallEvents, MediaNoiseIsDropped) {
    TelephonyFixture f;
    for (const char* type : {"VU_TX_REPORT", "VU_", "CALL_RTCP", "_SDP", "CALL_REMOTE_SDP", "MODULE"}) {
        on_engine_event(f.ctx,
                        JsonValue{{"event", true}, {"class", "call"}, {"type", type}, {"id", "c1"},
                                  {"accountaor", "sip:201@pbx.example"}},
                        {});
    }
    EXPECT_EQ(f.host.taken(), Lines{});
    EXPECT_TRUE(f.call_accounts.get().empty());
    for (const char* type : {"VU", "SDP", "CALL_RTCP2", "MODULES"}) {
        on_engine_event(f.ctx, JsonValue{{"event", true}, {"class", "x"}, {"type", type}}, {});
    }
    EXPECT_EQ(f.host.taken().size(), 4U);
}

// A call event reaches the page with the caller's contact and the line's
// name, keys in byte order, and keeps the call's account until it closes.
TEST(CallEvents, CallDataForThePageAndTheCallsAccount) {
    TelephonyFixture f;
    f.store_accounts({labelled("0000000a", "Ufficio", "201", "pbx.example")});
    f.contacts.with([](ContactStore& s) { s.contacts = {contact("Anna Neri", "", "+39 333 1234567")}; });
    send(f, R"({"event":true,"class":"call","type":"CALL_RINGING","id":"c1","accountaor":"sip:201@PBX.example",)"
            R"("peeruri":"sip:3331234567@pbx.example","contact":"x","line":"y","param":{"z":1}})");
    send(f, R"({"event":true,"class":"call","type":"CALL_PROGRESS","id":"c2","accountaor":"sip:9@other.example",)"
            R"("peeruri":"sip:555@other.example"})");
    EXPECT_EQ(f.call_accounts.get(), (CallAccounts{{"c1", "sip:201@PBX.example"}, {"c2", "sip:9@other.example"}}));
    send(f, R"({"event":true,"class":"call","type":"CALL_CLOSED","id":"c1","accountaor":"sip:201@pbx.example"})");
    send(f, R"({"event":true,"class":"call","type":"CALL_RINGING","id":"c2","accountaor":""})");
    // Only calls change the map: a registration event's account is no call's.
    send(f, R"({"event":true,"class":"register","type":"REGISTER_OK","id":"c3","accountaor":"sip:201@pbx.example"})");
    EXPECT_EQ(f.call_accounts.get(), (CallAccounts{{"c2", "sip:9@other.example"}}));
    const Lines lines = f.host.taken();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0],
              R"(sip-event {"accountaor":"sip:201@PBX.example","class":"call","company":"","contact":"Anna Neri",)"
              R"("event":true,"id":"c1","line":"Ufficio","param":{"z":1},"peeruri":"sip:3331234567@pbx.example",)"
              R"("type":"CALL_RINGING"})");
    EXPECT_EQ(lines[1],
              R"(sip-event {"accountaor":"sip:9@other.example","class":"call","event":true,"id":"c2",)"
              R"("peeruri":"sip:555@other.example","type":"CALL_PROGRESS"})");
}

std::string record_json(const CallRecord& r) {
    std::string out;
    call_record_to_json(r, out);
    return out;
}

// The calls in progress and their records, at given times.
TEST(CallEvents, HistoryRecordsWithTheirTimes) {
    HistoryStore store;
    const auto apply = [&](std::string_view text, std::uint64_t now) {
        const JsonValue e = event(text);
        return apply_call_event(store, e.value("type", ""), e, now);
    };
    EXPECT_FALSE(apply(R"({"type":"CALL_INCOMING","id":"a","direction":"incoming","peeruri":"sip:1@x",)"
                       R"("peerdisplayname":"","accountaor":"sip:201@pbx.example"})",
                       1000));
    EXPECT_FALSE(apply(R"({"type":"CALL_ESTABLISHED","id":"a"})", 1003));
    EXPECT_FALSE(apply(R"({"type":"CALL_ESTABLISHED","id":"a"})", 1030));  // the first answer counts
    EXPECT_TRUE(apply(R"({"type":"CALL_CLOSED","id":"a","param":"Connection reset by user"})", 1063));

    EXPECT_FALSE(apply(R"({"type":"CALL_OUTGOING","id":"b","peeruri":"sip:2@x","peerdisplayname":"Bruno"})", 2000));
    EXPECT_TRUE(apply(R"({"type":"CALL_CLOSED","id":"b","param":""})", 2010));

    // Answered with the clock set back: no negative length.
    EXPECT_FALSE(apply(R"({"type":"CALL_OUTGOING","id":"c","direction":"outgoing"})", 3000));
    EXPECT_FALSE(apply(R"({"type":"CALL_ESTABLISHED","id":"c"})", 3000));
    EXPECT_TRUE(apply(R"({"type":"CALL_CLOSED","id":"c"})", 2990));

    // Calls never seen change nothing.
    EXPECT_FALSE(apply(R"({"type":"CALL_CLOSED","id":"zz"})", 4000));
    EXPECT_FALSE(apply(R"({"type":"CALL_ESTABLISHED","id":"zz"})", 4000));
    EXPECT_FALSE(apply(R"({"type":"CALL_INCOMING"})", 4000));

    ASSERT_EQ(store.records.size(), 3U);
    EXPECT_EQ(record_json(store.records[2]),
              R"({"id":"a","direction":"incoming","peer_uri":"sip:1@x","peer_name":null,"started_at":1000,)"
              R"("answered":true,"duration_secs":60,"end_reason":"Connection reset by user","forwarded_to":null,)"
              R"("account":"sip:201@pbx.example"})");
    EXPECT_EQ(record_json(store.records[1]),
              R"({"id":"b","direction":"","peer_uri":"sip:2@x","peer_name":"Bruno","started_at":2000,)"
              R"("answered":false,"duration_secs":0,"end_reason":null,"forwarded_to":null,"account":null})");
    EXPECT_EQ(store.records[0].duration_secs, 0U);
    EXPECT_TRUE(store.records[0].answered);
    EXPECT_TRUE(store.pending.empty());
}

// A closed call is stored and written before the page hears of it:
// "history-updated" first, then the call's "sip-event". Events of other
// classes make no record.
TEST(CallEvents, AClosedCallIsWrittenThenAnnounced) {
    TelephonyFixture f;
    f.history.set(load_history(f.dir.path()));
    send(f, R"({"event":true,"class":"call","type":"CALL_OUTGOING","id":"c1","direction":"outgoing","peeruri":"sip:7@x"})");
    send(f, R"({"event":true,"class":"other","type":"CALL_CLOSED","id":"c1"})");
    EXPECT_EQ(f.history.get().records.size(), 0U);
    send(f, R"({"event":true,"class":"call","type":"CALL_CLOSED","id":"c1","param":"Rejected"})");
    const Lines lines = f.host.taken();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[2], "history-updated");
    EXPECT_TRUE(lines[3].starts_with("sip-event ")) << lines[3];
    const auto stored = slurp(f.dir.path() / "history.json");
    EXPECT_NE(stored.find(R"("end_reason":"Rejected")"), std::string::npos) << stored;
}

// Calls the engine's stop cuts off end there: each is recorded with the
// stop as its reason, forgotten, and closed for the page as the engine would
// have closed it, before the stop itself reaches the page.
TEST(CallEvents, CallsCutByTheEngineStopAreRecordedAndClosed) {
    TelephonyFixture f;
    f.history.set(load_history(f.dir.path()));
    f.store_accounts({labelled("0000000a", "Ufficio", "201", "pbx.example")});
    f.contacts.with([](ContactStore& s) { s.contacts = {contact("Anna Neri", "Neri Srl", "+39 333 1234567")}; });
    send(f, R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"in1","direction":"incoming",)"
            R"("peeruri":"sip:3331234567@pbx.example","accountaor":"sip:201@pbx.example"})");
    send(f, R"({"event":true,"class":"call","type":"CALL_ESTABLISHED","id":"in1"})");
    send(f, R"({"event":true,"class":"call","type":"CALL_OUTGOING","id":"out2","direction":"outgoing","peeruri":"sip:7@x"})");
    const std::size_t before = f.host.taken().size();
    // The lines the page and the desktop got from here on.
    const auto since = [&](std::size_t from) {
        const Lines all = f.host.taken();
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };

    const char* stopped = R"({"event":true,"class":"engine","type":"ENGINE_STOPPED"})";
    send(f, stopped);
    EXPECT_EQ(since(before),
              (Lines{"history-updated",
                     R"(sip-event {"accountaor":"sip:201@pbx.example","class":"call","company":"Neri Srl",)"
                     R"("contact":"Anna Neri","direction":"incoming","event":true,"id":"in1","line":"Ufficio",)"
                     R"("param":"engine stopped","peeruri":"sip:3331234567@pbx.example","type":"CALL_CLOSED"})",
                     R"(sip-event {"class":"call","direction":"outgoing","event":true,"id":"out2",)"
                     R"("param":"engine stopped","peeruri":"sip:7@x","type":"CALL_CLOSED"})",
                     R"(sip-event {"class":"engine","event":true,"type":"ENGINE_STOPPED"})"}));
    const HistoryStore history = f.history.get();
    EXPECT_TRUE(history.pending.empty());
    ASSERT_EQ(history.records.size(), 2U);
    for (const auto& r : history.records) EXPECT_EQ(r.end_reason, "engine stopped") << r.id;
    EXPECT_TRUE(history.records[1].answered);
    EXPECT_NE(slurp(f.dir.path() / "history.json").find(R"("end_reason":"engine stopped")"), std::string::npos);

    // A later stop has no call left to close.
    const std::size_t first_stop = f.host.taken().size();
    send(f, stopped);
    EXPECT_EQ(since(first_stop), Lines{R"(sip-event {"class":"engine","event":true,"type":"ENGINE_STOPPED"})"});
    EXPECT_EQ(f.history.get().records.size(), 2U);
}

struct ForwardTest : ::testing::Test {
    void SetUp() override {
        f.store_accounts({labelled("0000000a", "Ufficio", "201", "pbx.example")});
        f.forward.set(ForwardSettings{.enabled = true, .target = " 333 "});
    }
    TelephonyFixture f;
    const char* incoming = R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"in1","direction":"incoming",)"
                           R"("peeruri":"sip:100@pbx.example","accountaor":"sip:201@pbx.example"})";
};

// Forwarding on: the call goes to the page, is deflected to the target,
// and "call-forwarded" follows; nothing is shown and the record keeps the
// target.
TEST_F(ForwardTest, AnIncomingCallIsDeflectedAndAnnouncedAfterItsEvent) {
    EngineOnPeer engine(f);
    send(f, incoming);
    ASSERT_TRUE(eventually([&] { return f.host.taken().size() == 2; }));
    const Lines lines = f.host.taken();
    EXPECT_TRUE(lines[0].starts_with("sip-event ")) << lines[0];
    EXPECT_EQ(lines[1], "call-forwarded in1  333 ");
    EXPECT_EQ(engine.requests(), Lines{"lvdeflect in1 sip:333@pbx.example"});
    EXPECT_EQ(f.history.get().pending.at("in1").record.forwarded_to, " 333 ");
}

TEST_F(ForwardTest, ARefusedDeflectionIsNeitherAnnouncedNorMarked) {
    EngineOnPeer engine(f, [](const JsonValue&) -> std::optional<std::string> {
        return R"(,"ok":false,"data":"chiamata non deviabile")";
    });
    send(f, incoming);
    ASSERT_TRUE(eventually([&] { return engine.requests().size() == 1; }));
    f.threads.close_and_join();  // the forwarding has ended
    EXPECT_EQ(f.host.taken().size(), 1U);
    EXPECT_EQ(f.history.get().pending.at("in1").record.forwarded_to, std::nullopt);
}

TEST_F(ForwardTest, AnEmptyTargetOrForwardingOffNotifiesInstead) {
    for (const ForwardSettings& settings : {ForwardSettings{.enabled = true, .target = ""},
                                            ForwardSettings{.enabled = false, .target = "333"}}) {
        TelephonyFixture g;
        g.forward.set(settings);
        send(g, incoming);
        EXPECT_EQ(g.host.taken().front(), "notify Chiamata in arrivo | sip:100@pbx.example");
    }
}

// The notification's title and body, from the caller's data and the
// number of enabled accounts.
TEST(IncomingCall, TitleAndBody) {
    struct Case {
        const char* what;
        std::string fields;  // of the incoming call's event
        bool two_enabled;
        std::string notice;
    };
    const Case cases[] = {
        {"contact", R"("peeruri":"sip:3331234567@x","peerdisplayname":"Display")", false,
         "Chiamata in arrivo | Anna Neri"},
        {"display name", R"("peeruri":"sip:555@x","peerdisplayname":"Display")", false, "Chiamata in arrivo | Display"},
        {"empty display name", R"("peeruri":"sip:555@x","peerdisplayname":"")", false,
         "Chiamata in arrivo | sip:555@x"},
        {"no caller data", R"("peerdisplayname":"")", false, "Chiamata in arrivo | Numero sconosciuto"},
        {"not a text", R"("peeruri":7,"peerdisplayname":false)", false, "Chiamata in arrivo | Numero sconosciuto"},
        {"markup in the name", R"("peeruri":"sip:555@x","peerdisplayname":"<b>Ugo</b> & 'C'")", false,
         "Chiamata in arrivo | &lt;b&gt;Ugo&lt;/b&gt; &amp; &apos;C&apos;"},
        {"line with two enabled", R"("peeruri":"sip:555@x","accountaor":"sip:201@pbx.example")", true,
         "Chiamata in arrivo su Ufficio | sip:555@x"},
        {"line with one enabled", R"("peeruri":"sip:555@x","accountaor":"sip:201@pbx.example")", false,
         "Chiamata in arrivo | sip:555@x"},
        {"no line with two enabled", R"("peeruri":"sip:555@x","accountaor":"sip:7@else.example")", true,
         "Chiamata in arrivo | sip:555@x"},
    };
    for (const auto& c : cases) {
        TelephonyFixture f;
        f.store_accounts({labelled("0000000a", "Ufficio", "201", "pbx.example"),
                          labelled("0000000b", "Casa", "300", "casa.example", c.two_enabled)});
        f.contacts.with([](ContactStore& s) { s.contacts = {contact("Anna Neri", "ACME", "333 1234567")}; });
        send(f, R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"in1",)" + c.fields + "}");
        EXPECT_EQ(f.host.taken().front(), "notify " + c.notice) << c.what;
    }
}

// The reader reads the accounts without their lock: a writer may hold it
// while the credential store waits for the user to unlock it.
TEST(IncomingCall, TheReaderNeverWaitsForTheAccountsLock) {
    TelephonyFixture f;
    f.store_accounts({labelled("0000000a", "Ufficio", "201", "pbx.example"),
                      labelled("0000000b", "Casa", "300", "casa.example")});
    auto held = f.accounts_lock.lock();
    auto handled = std::async(std::launch::async, [&] {
        send(f, R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"in1","peeruri":"sip:1@x",)"
                R"("accountaor":"sip:201@pbx.example"})");
    });
    const bool in_time = handled.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    held.unlock();
    handled.wait();
    EXPECT_TRUE(in_time);
    const Lines lines = f.host.taken();
    EXPECT_EQ(lines.front(), "notify Chiamata in arrivo su Ufficio | sip:1@x");
    EXPECT_NE(lines.back().find(R"("line":"Ufficio")"), std::string::npos) << lines.back();
}

// The window step, posted whole after the notification and before the
// call's event.
TEST(IncomingCall, TheWindowAsThePreferencesSay) {
    struct Case {
        bool front_on_ring, always_on_top, focused;
        Lines window;
    };
    const Case cases[] = {
        {true, false, false, {"show", "always-on-top on", "always-on-top off", "attention critical"}},
        {true, false, true, {"show", "always-on-top on", "always-on-top off"}},
        {true, true, false, {"show", "attention critical"}},
        {false, false, true, {"attention informational"}},
        {false, true, false, {"attention informational"}},
    };
    for (const auto& c : cases) {
        TelephonyFixture f;
        f.window_prefs.set(WindowPrefs{.always_on_top = c.always_on_top, .front_on_ring = c.front_on_ring});
        f.host.focused = c.focused;
        send(f, R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"in1","peeruri":"sip:1@x"})");
        Lines lines = f.host.taken();
        ASSERT_GE(lines.size(), 2U);
        EXPECT_EQ(lines.front(), "notify Chiamata in arrivo | sip:1@x");
        EXPECT_TRUE(lines.back().starts_with("sip-event ")) << lines.back();
        EXPECT_EQ(Lines(lines.begin() + 1, lines.end() - 1), c.window)
            << c.front_on_ring << c.always_on_top << c.focused;
    }
}

// What a redirect dials: the trimmed text after the first comma, from the
// call's account, only for an outgoing call and a target that can be dialled.
TEST(Redirect, WhatIsDialledAgain) {
    struct Case {
        std::string fields;
        Lines sent;
    };
    const Case cases[] = {
        {R"("direction":"outgoing","accountaor":"sip:201@pbx.example","param":"302 Moved, sip:205@pbx.example ,x")",
         {"lvdial sip:201@pbx.example sip:205@pbx.example ,x"}},
        {R"("direction":"outgoing","param":"302,205")", {"dial 205"}},
        {R"("direction":"outgoing","accountaor":"","param":"302,205")", {"dial 205"}},
        {R"("direction":"incoming","accountaor":"sip:201@pbx.example","param":"302,205")", {}},
        {R"("direction":"outgoing","param":"302 sip:205@pbx.example")", {}},
        {R"("direction":"outgoing","param":"302, ")", {}},
        {R"("direction":"outgoing","param":"302,sip:205\r\n@pbx.example")", {}},
        {R"("direction":"outgoing","param":"302,sip:205\u0085@pbx.example")", {}},
        {R"("direction":"outgoing","param":{"code":302})", {}},
    };
    for (const auto& c : cases) {
        TelephonyFixture f;
        {
            EngineOnPeer engine(f);
            send(f, R"({"event":true,"class":"call","type":"CALL_REDIRECT","id":"c1",)" + c.fields + "}");
            f.threads.close_and_join();
            EXPECT_EQ(engine.requests(), c.sent) << c.fields;
        }
        EXPECT_TRUE(f.host.taken().back().starts_with("sip-event ")) << c.fields;
    }
}

// A peer that redirects every call: three re-dials, then no more. Each
// re-dialled call joins the chain when the engine announces it.
TEST(Redirect, APeerThatKeepsRedirectingIsFollowedThreeTimes) {
    TelephonyFixture f;
    EngineOnPeer engine(f);
    const auto redirect = [&](const std::string& id) {
        send(f, R"({"event":true,"class":"call","type":"CALL_REDIRECT","direction":"outgoing","id":")" + id +
                    R"(","accountaor":"sip:201@pbx.example","param":"302,sip:loop@pbx.example"})");
    };
    redirect("c0");
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(eventually([&] { return engine.requests().size() == n; }));
        const std::string id = "c" + std::to_string(n);
        send(f, R"({"event":true,"class":"call","type":"CALL_OUTGOING","direction":"outgoing","id":")" + id + R"("})");
        redirect(id);
    }
    f.threads.close_and_join();
    EXPECT_EQ(engine.requests(), Lines(3, "lvdial sip:201@pbx.example sip:loop@pbx.example"));
}

TEST(Redirect, ChainsAreCountedApartAndForAWhile) {
    using namespace std::chrono_literals;
    RedialChains chains;
    const auto t0 = RedialChains::Clock::time_point{} + 1h;
    // Two chains at once: each has its own three re-dials.
    for (const char* first : {"a0", "b0"}) ASSERT_TRUE(redial_begin(chains, first, t0));
    redial_call_started(chains, "a1", t0);
    redial_call_started(chains, "b1", t0);
    for (const char* next : {"a1", "b1"}) ASSERT_TRUE(redial_begin(chains, next, t0));
    redial_call_started(chains, "a2", t0);
    redial_call_started(chains, "b2", t0);
    ASSERT_TRUE(redial_begin(chains, "a2", t0 + 1s));
    redial_call_started(chains, "a3", t0 + 1s);
    EXPECT_FALSE(redial_begin(chains, "a3", t0 + 29s));
    EXPECT_TRUE(redial_begin(chains, "b2", t0 + 29s));
    // A re-dial the engine refused brings no call: the next call is no part of the chain.
    const auto refused = redial_begin(chains, "x0", t0 + 29s);
    ASSERT_TRUE(refused);
    redial_failed(chains, *refused);
    redial_call_started(chains, "b3", t0 + 29s);
    redial_call_started(chains, "user", t0 + 29s);
    EXPECT_FALSE(redial_begin(chains, "b3", t0 + 29s));
    // Thirty seconds after its first re-dial a chain may start again.
    EXPECT_TRUE(redial_begin(chains, "a3", t0 + 30s));
}

}  // namespace
}  // namespace solvani
