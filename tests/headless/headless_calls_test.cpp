// Calls through solvani-headless and the stand-in engine: dialling, call
// control, the events of a call with its history, forwarding, the
// incoming-call notification and redirects.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "contacts/contact_store.hpp"
#include "headless_phone.hpp"
#include "history/call_history.hpp"
#include "json/json_text_reader.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string sent_event(std::string_view fields) {
    return fmt::format(R"({{"send":{{"event":true,"class":"call",{}}}}})", fields);
}

std::string incoming(std::string_view id, std::string_view more) {
    return sent_event(
        fmt::format(R"("type":"CALL_INCOMING","id":"{}","direction":"incoming","accountaor":"sip:201@pbx.example"{})",
                    id, more));
}

// Carries no account and no peer, so the call is tied to its earlier events by `id` alone. `param`
// is the reason that ends up as end_reason in the history; it is pasted unescaped and must hold no
// quotes.
std::string closed(std::string_view id, std::string_view param) {
    return sent_event(fmt::format(R"("type":"CALL_CLOSED","id":"{}","direction":"incoming","param":"{}")", id, param));
}

// A missing or unreadable file gives a JSON null instead of a failure, so callers check for an
// array and its size before they index it.
JsonValue history_file(const HeadlessPhone& phone) {
    return parse_json_value(read_file(phone.data() / "history.json").value_or("null")).value_or(JsonValue());
}

// A line that is absent gives lines.size(), which is larger than any real index. In an "is before"
// check a missing first line therefore fails, but a missing second line would pass, so the tests
// await the later line beforehand.
std::size_t index_of(const Lines& lines, std::string_view line) {
    return static_cast<std::size_t>(std::ranges::find(lines, line) - lines.begin());
}

// Returns void because ASSERT_TRUE needs it. A failure ends this helper, not the test that called
// it. Call it before the phone starts.
void store_contacts(const HeadlessPhone& phone, std::vector<Contact> contacts) {
    ASSERT_TRUE(write_file_atomic(phone.data() / "contacts.json", write_contacts_json(contacts).value()));
}

// The number is written in national form with spaces, while the test's caller arrives as +39061234
// 5678: finding Anna needs a comparison that bridges both. The ampersand in the company shows that
// the events carry it unescaped.
Contact anna() {
    Contact c;
    c.id = "0000000000000001";
    c.name = "Anna Neri";
    c.company = "Neri & figli";
    c.phones = {{"Ufficio", "06 1234 5678"}};
    return c;
}

// A default account and a PBX account further down the list.
void office(HeadlessPhone& phone) {
    // The order matters: Casa comes first and is the line for ordinary numbers. The trailing true
    // sets Ufficio apart, and a number such as 204 goes out through it.
    phone.store_accounts({account("0000000a", "Casa", "300", "casa.example"),
                          account("0000000b", "Ufficio", "201", "pbx.example", true)});
}

TEST(HeadlessCalls, DialNormalisesTheTargetAndRoutesInternalNumbers) {
    HeadlessPhone phone;
    office(phone);
    phone.start(R"({"silent_registration":true})");
    struct Case {
        // An empty `request` marks a target that must be refused without a dial.
        std::string target, reply, request;
    };
    const Case cases[] = {
        {" 06-1 ", R"(ok "sip:061@casa.example")", "lvdial sip:300@casa.example sip:061@casa.example"},
        {"204", R"(ok "sip:204@pbx.example")", "lvdial sip:201@pbx.example sip:204@pbx.example"},
        {"2", R"(ok "sip:2@casa.example")", "lvdial sip:300@casa.example sip:2@casa.example"},
        {" +3 (9).1-2 ", R"(ok "sip:+3912@casa.example")", "lvdial sip:300@casa.example sip:+3912@casa.example"},
        {"sipario@pbx.example", R"(ok "sip:sipario@pbx.example")",
         "lvdial sip:300@casa.example sip:sipario@pbx.example"},
        {"TEL:061", R"(err "Carattere non valido nel numero: «T»")", ""},
        {R"(sip:a\u0007b@pbx.example)", R"(err "Indirizzo SIP non valido")", ""},
        {R"(sip:a\u009bb@pbx.example)", R"(err "Indirizzo SIP non valido")", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phone.call("dial", R"({"target":")" + c.target + R"("})"), c.reply) << c.target;
        const Lines dials = starting_with(phone.requests(), "lvdial ");
        if (!c.request.empty()) {
            ASSERT_FALSE(dials.empty());
            EXPECT_EQ(dials.back(), c.request) << c.target;
        }
    }
    // Five of the eight targets are valid. The total proves that the three refused ones sent
    // nothing, which the loop does not check.
    EXPECT_EQ(starting_with(phone.requests(), "lvdial ").size(), 5U);
    // A named account wins over the default: without it, 061 went to casa.example above.
    EXPECT_EQ(phone.call("dial", R"({"target":"061","account":"0000000b"})"), R"(ok "sip:061@pbx.example")");
}

TEST(HeadlessCalls, CallControlChecksItsInputAndTheEngineAnswers) {
    HeadlessPhone phone;
    office(phone);
    phone.start(R"({"silent_registration":true})");
    ASSERT_EQ(phone.inject(incoming("in1", "")), R"({"ok":true})");
    // Stopped before the engine is asked; the journal check below finds no lvdtmf.
    EXPECT_EQ(phone.call("send_dtmf", R"({"callId":"in1","digits":"12a"})"), R"(err "Tono DTMF non valido")");
    EXPECT_EQ(phone.call("set_mute", R"({"callId":"nessuna","muted":true})"), R"(err "chiamata non trovata: nessuna")");
    EXPECT_EQ(phone.call("reject", R"({"callId":"in1"})"), "ok null");
    EXPECT_TRUE(phone.await(
        R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example","class":"call","direction":"incoming",)"
        R"("event":true,"id":"in1","line":"Ufficio","param":"486 Busy","peeruri":"","type":"CALL_CLOSED"}})"));
    // These two errors come back from the engine: both requests appear in the journal below
    // although the call has ended.
    EXPECT_EQ(phone.call("hangup", R"({"callId":"in1"})"), R"(err "chiamata non trovata: in1")");
    EXPECT_EQ(phone.call("set_hold", R"({"callId":"in1","hold":false})"), R"(err "chiamata non trovata: in1")");
    const Lines sent = phone.requests();
    EXPECT_EQ(starting_with(sent, "lvdtmf"), Lines{});
    EXPECT_EQ(starting_with(sent, "hangup"), (Lines{"hangup in1 scode=486 reason=Busy", "hangup in1"}));
    EXPECT_EQ(starting_with(sent, "lvhold"), Lines{"lvhold in1 off"});
}

// A dial the engine never answers ends after its 5 s, and the link goes on.
TEST(HeadlessCalls, ASilentEngineTimesTheDialOut) {
    HeadlessPhone phone;
    office(phone);
    phone.start(R"({"silent_registration":true,"unanswered":["lvdial"]})");
    const auto sent = Clock::now();
    EXPECT_EQ(phone.call("dial", R"({"target":"061"})"), R"(err "timeout del comando 'lvdial'")");
    // A little under the full 5 s, as a margin for timer and clock rounding.
    EXPECT_GE(Clock::now() - sent, 4900ms);
    // A named error rather than a second timeout shows that requests and answers still pair up.
    EXPECT_EQ(phone.call("set_mute", R"({"callId":"x","muted":false})"), R"(err "chiamata non trovata: x")");
}

// An incoming call answered and closed: every event carries the caller's
// contact and the line, the close is announced once as "history-updated"
// (before its "sip-event"), and history.json holds the record.
TEST(HeadlessCalls, AnIncomingCallIsNamedAndRecorded) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
    store_contacts(phone, {anna()});
    phone.start(R"({"silent_registration":true})");
    // The caller's own display name differs from the contact's name. Both must appear in the
    // events, side by side, and the history keeps "A.N.".
    ASSERT_EQ(phone.inject(incoming("in1", R"(,"peeruri":"sip:+39061234 5678@pbx.example","peerdisplayname":"A.N.")")),
              R"({"ok":true})");
    // The members come out in alphabetical order, so this shared part can stop just before
    // peerdisplayname and serve both events that follow.
    const std::string common =
        R"("accountaor":"sip:201@pbx.example","class":"call","company":"Neri & figli","contact":"Anna Neri",)"
        R"("direction":"incoming","event":true,"id":"in1","line":"Ufficio",)";
    EXPECT_TRUE(phone.await(R"({"event":"sip-event","payload":{)" + common +
                            R"("peerdisplayname":"A.N.","peeruri":"sip:+39061234 5678@pbx.example","type":"CALL_INCOMING"}})"));
    EXPECT_EQ(phone.call("answer", R"({"callId":"in1"})"), "ok null");
    EXPECT_TRUE(phone.await(R"({"event":"sip-event","payload":{)" + common +
                            R"("peerdisplayname":"A.N.","peeruri":"sip:+39061234 5678@pbx.example","type":"CALL_ESTABLISHED"}})"));
    // This close brings no peer, and the event expected for it has neither contact nor company.
    // The record must still hold the peer, which can then only come from the earlier events.
    ASSERT_EQ(phone.inject(sent_event(R"("type":"CALL_CLOSED","id":"in1","direction":"incoming",)"
                                      R"("accountaor":"sip:201@pbx.example","param":"Connection reset by peer")")),
              R"({"ok":true})");
    const std::string closed_event = R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example",)"
                                     R"("class":"call","direction":"incoming","event":true,"id":"in1","line":"Ufficio",)"
                                     R"("param":"Connection reset by peer","type":"CALL_CLOSED"}})";
    ASSERT_TRUE(phone.await(closed_event));
    const Lines& out = phone.output();
    // The event was awaited above, so by now both lines are in the output. The second check
    // demands that they are neighbours, not merely in order.
    EXPECT_EQ(std::ranges::count(out, R"({"event":"history-updated","payload":null})"), 1);
    EXPECT_EQ(index_of(out, R"({"event":"history-updated","payload":null})") + 1, index_of(out, closed_event));

    const JsonValue history = history_file(phone);
    ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump();
    JsonValue record = history[0];
    // Duration and start time depend on the machine. The duration is bounded here, then both are
    // removed so that the rest of the record can be compared as one text.
    EXPECT_LE(record.at("duration_secs").get<std::uint64_t>(), 5U);
    record.erase("duration_secs");
    record.erase("started_at");
    EXPECT_EQ(record.dump(), R"({"account":"sip:201@pbx.example","answered":true,"direction":"incoming",)"
                             R"("end_reason":"Connection reset by peer","forwarded_to":null,"id":"in1",)"
                             R"("peer_name":"A.N.","peer_uri":"sip:+39061234 5678@pbx.example"})");
}

// An engine that dies during a call: the call is recorded as ended by the
// stop, and the page gets its close before the stop.
TEST(HeadlessCalls, ACallCutByTheEngineDyingIsRecordedAndClosed) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
    phone.start(R"({"silent_registration":true})");
    ASSERT_EQ(phone.inject(incoming("in1", R"(,"peeruri":"sip:0612345678@pbx.example")")), R"({"ok":true})");
    // The call must be known to the program before the engine dies, or there would be nothing to
    // record.
    ASSERT_TRUE(phone.await_prefix(R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example","class":"call")"));
    (void)phone.inject(R"({"die":true})");
    const std::string closed_event = R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example",)"
                                     R"("class":"call","direction":"incoming","event":true,"id":"in1","line":"Ufficio",)"
                                     R"("param":"engine stopped","peeruri":"sip:0612345678@pbx.example","type":"CALL_CLOSED"}})";
    const std::string stopped_event = R"({"event":"sip-event","payload":{"class":"engine","event":true,"type":"ENGINE_STOPPED"}})";
    // The stop is the last of the three lines, so waiting for it is enough to have the other two
    // in the output.
    ASSERT_TRUE(phone.await(stopped_event));
    const Lines& out = phone.output();
    EXPECT_LT(index_of(out, R"({"event":"history-updated","payload":null})"), index_of(out, closed_event));
    EXPECT_LT(index_of(out, closed_event), index_of(out, stopped_event));

    const JsonValue history = history_file(phone);
    ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump();
    EXPECT_EQ(history[0].value("id", ""), "in1");
    // The defaults are chosen to fail: a missing end_reason reads as null and a missing answered
    // as true, and neither matches what is expected.
    EXPECT_EQ(history[0].value("end_reason", JsonValue()), "engine stopped");
    EXPECT_EQ(history[0].value("answered", true), false);
}

// Forwarding on: the engine is asked to deflect, "call-forwarded" follows
// the call's "sip-event", nothing is shown, and the record keeps the target.
// Refused: neither the event nor the mark.
TEST(HeadlessCalls, ForwardingDeflectsIncomingCalls) {
    // Each pass makes a phone of its own, so journal, output and history start empty.
    for (const bool refused : {false, true}) {
        HeadlessPhone phone;
        phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
        phone.start(refused ? R"({"silent_registration":true,"refuse":{"lvdeflect":"non deviabile"}})"
                            : R"({"silent_registration":true})");
        // The target is typed with a space. It is stored, shown and recorded as "3 33", while the
        // engine gets the normalised sip:333 on the domain of the called account.
        EXPECT_EQ(phone.call("set_forwarding", R"({"settings":{"enabled":true,"target":"3 33"}})"), "ok null");
        EXPECT_EQ(phone.call("get_forwarding"), R"(ok {"enabled":true,"target":"3 33"})");
        ASSERT_EQ(phone.inject(incoming("in1", R"(,"peeruri":"sip:100@pbx.example")")), R"({"ok":true})");
        ASSERT_TRUE(phone.journal_has("lvdeflect in1 sip:333@pbx.example"));
        const std::string forwarded = R"({"event":"call-forwarded","payload":{"id":"in1","target":"3 33"}})";
        if (refused) {
            ASSERT_EQ(phone.inject(closed("in1", "Timeout")), R"({"ok":true})");
        } else {
            ASSERT_TRUE(phone.await(forwarded));
        }
        ASSERT_TRUE(phone.await(R"({"event":"history-updated","payload":null})"));
        const Lines& out = phone.output();
        // Takes the first line that mentions the call at all. If it is the CALL_INCOMING event,
        // then call-forwarded cannot have come earlier.
        const auto first_event = std::ranges::find_if(out, [](const std::string& l) { return l.find(R"("id":"in1")") != std::string::npos; });
        ASSERT_NE(first_event, out.end());
        EXPECT_TRUE(first_event->find(R"("type":"CALL_INCOMING")") != std::string::npos) << *first_event;
        EXPECT_EQ(std::ranges::count(out, forwarded), refused ? 0 : 1);
        // Covers notifications and window requests alike, since both start with the "desktop"
        // member.
        for (const auto& line : out) EXPECT_FALSE(line.starts_with(R"({"desktop":)")) << line;
        // The close injected at once after the refusal can be read before the
        // refusal's thread runs: the record must still end up not forwarded.
        EXPECT_TRUE(eventually([&] {
            // The array and size checks come first, because the file may not be there yet on an
            // early try.
            const JsonValue h = history_file(phone);
            return h.is_array() && h.size() == 1 && h[0].at("forwarded_to") == (refused ? JsonValue() : JsonValue("3 33"));
        }));
        // Read again so that a failure reports the actual value, which the polling above would
        // hide.
        const JsonValue history = history_file(phone);
        ASSERT_EQ(history.size(), 1U) << history.dump();
        EXPECT_EQ(history[0].at("forwarded_to"), refused ? JsonValue() : JsonValue("3 33"));
        EXPECT_EQ(history[0].at("end_reason"), refused ? "Timeout" : "302 Moved Temporarily");
    }
}

// With two enabled accounts the title names the line; the body is the
// caller's name (as text, not markup), or "Numero sconosciuto"; the window
// comes forward and asks for attention.
TEST(HeadlessCalls, TheNotificationNamesTheLineAndTheCaller) {
    HeadlessPhone phone;
    // Both accounts are enabled, which is what brings "su Ufficio" into the title; tests with one
    // account expect the bare "Chiamata in arrivo".
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example"),
                          account("0000000a", "Casa", "300", "casa.example")});
    phone.start(R"({"silent_registration":true})");
    ASSERT_EQ(phone.inject(incoming("in1", R"(,"peeruri":"sip:555@pbx.example","peerdisplayname":"<i>Ugo</i> & co")")),
              R"({"ok":true})");
#ifdef _WIN32
    // Windows shows the body as given; Linux servers read it as markup.
    ASSERT_TRUE(phone.await(R"({"desktop":"notify","title":"Chiamata in arrivo su Ufficio","body":"<i>Ugo</i> & co"})"));
#else
    ASSERT_TRUE(phone.await(R"({"desktop":"notify","title":"Chiamata in arrivo su Ufficio","body":"&lt;i&gt;Ugo&lt;/i&gt; &amp; co"})"));
#endif
    // Setting always-on-top and clearing it at once brings the window forward without leaving it
    // pinned above the others.
    const Lines window = {
        R"({"desktop":"window","op":"show","value":null})",
        R"({"desktop":"window","op":"always-on-top","value":true})",
        R"({"desktop":"window","op":"always-on-top","value":false})",
        R"({"desktop":"window","op":"attention","value":"critical"})",
    };
    for (const auto& line : window) {
        // Reads the very next line instead of searching, so anything in between fails the test.
        // The call's event must follow these four.
        auto next = phone.host().next_line();
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, line);
    }
    auto event = phone.host().next_line();
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->starts_with(R"({"event":"sip-event")")) << *event;

    // This call names neither account nor peer: the title drops the line although two accounts
    // exist, and the body falls back to the fixed text.
    ASSERT_EQ(phone.inject(sent_event(R"("type":"CALL_INCOMING","id":"in2","direction":"incoming")")), R"({"ok":true})");
    EXPECT_TRUE(phone.await(R"({"desktop":"notify","title":"Chiamata in arrivo","body":"Numero sconosciuto"})"));
}

// The engine reader never waits for the desktop: with a window thread that
// takes 1.2 s for each request, a dial right after an incoming call is
// answered at once, and the window's lines still come in their order.
TEST(HeadlessCalls, ASlowDesktopHoldsNothingUp) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
    phone.start(R"({"silent_registration":true})", {"--desktop-delay-ms", "1200"});
    ASSERT_EQ(phone.inject(incoming("in1", R"(,"peeruri":"sip:555@pbx.example")")), R"({"ok":true})");
    const auto sent = Clock::now();
    const int id = phone.send("dial", R"({"target":"061"})");
    EXPECT_EQ(phone.reply(id), R"(ok "sip:061@pbx.example")");
    // The limit is below the 1.2 s of a single desktop request, so a dial that waited for even one
    // of them would fail.
    EXPECT_LT(Clock::now() - sent, 1s);
    const std::string show = R"({"desktop":"window","op":"show","value":null})";
    ASSERT_TRUE(phone.await(show));
    const Lines& out = phone.output();
    EXPECT_EQ(index_of(out, R"({"desktop":"notify","title":"Chiamata in arrivo","body":"sip:555@pbx.example"})") + 1,
              index_of(out, show));
    // The raw line holds the id as a literal: the dial is the first command sent in this test. A
    // command added before it would change that number.
    EXPECT_LT(index_of(out, R"({"id":1,"ok":"sip:061@pbx.example"})"), index_of(out, show));
}

// Level meters and RTCP reports reach no one; a 501st call keeps the
// history at 500, dropping the oldest.
TEST(HeadlessCalls, NoiseIsSilentAndTheHistoryKeeps500) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
    std::vector<CallRecord> old(500);
    // Newest first, as the history is kept: old0 has the latest start and old499 the earliest,
    // which makes old499 the one to drop.
    for (std::size_t i = 0; i < old.size(); ++i) {
        old[i].id = "old" + std::to_string(i);
        old[i].direction = "outgoing";
        old[i].started_at = 1700000000 - i;
    }
    std::string stored;
    write_history_json(old, stored);
    ASSERT_TRUE(write_file_atomic(phone.data() / "history.json", stored));
    phone.start(R"({"silent_registration":true})");
    // Lines from the start-up are skipped by this index in the checks below.
    const std::size_t before = phone.output().size();

    std::vector<std::string> noise;
    for (int i = 0; i < 500; ++i) {
        // A thousand reports go in ahead of the call. The first line after `before` must then be
        // the call's notification, which shows that none of them produced output.
        noise.push_back(sent_event(fmt::format(R"("type":"VU_RX_REPORT","id":"in1","param":"{}")", i)));
        noise.push_back(sent_event(R"("type":"CALL_RTCP","id":"in1","param":"x")"));
    }
    noise.push_back(incoming("in1", R"(,"peeruri":"sip:555@pbx.example")"));
    noise.push_back(closed("in1", "Rejected"));
    // The whole batch goes in at once and gives back one answer for each event.
    for (const auto& answer : phone.inject(noise)) ASSERT_EQ(answer, R"({"ok":true})");
    ASSERT_TRUE(phone.await(R"({"event":"history-updated","payload":null})"));
    const Lines& out = phone.output();
    // Fatal, because out[before] would otherwise read past the end.
    ASSERT_GT(out.size(), before);
    EXPECT_EQ(out[before], R"({"desktop":"notify","title":"Chiamata in arrivo","body":"sip:555@pbx.example"})");
    for (auto it = out.begin() + static_cast<std::ptrdiff_t>(before); it != out.end(); ++it) {
        EXPECT_EQ(it->find("VU_"), std::string::npos) << *it;
        EXPECT_EQ(it->find("CALL_RTCP"), std::string::npos) << *it;
    }
    const JsonValue history = history_file(phone);
    ASSERT_EQ(history.size(), 500U);
    // The new call takes index 0 and moves the old ones down by one, so old498 sits at 499 and
    // old499 is gone.
    EXPECT_EQ(history[0].at("id"), "in1");
    EXPECT_EQ(history[499].at("id"), "old498");
}

// A peer that redirects every call to the same address: the first call and
// three re-dials, and then no more.
TEST(HeadlessCalls, ARedirectLoopEndsAfterThreeRedials) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
    phone.start(R"({"silent_registration":true,"outgoing":[)"
                R"({"type":"CALL_REDIRECT","param":"302 Moved Temporarily,sip:loop@pbx.example","after_ms":20},)"
                R"({"type":"CALL_CLOSED","param":"302 Moved Temporarily","after_ms":0}]})");
    EXPECT_EQ(phone.call("dial", R"({"target":"sip:start@pbx.example"})"), R"(ok "sip:start@pbx.example")");
    // The fourth call is the first dial plus three re-dials. Its close is awaited before counting,
    // so that the dials still due are not missed.
    ASSERT_TRUE(phone.await_prefix(R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example","class":"call",)"
                                   R"("direction":"outgoing","event":true,"id":"fake-call-4","line":"Ufficio",)"
                                   R"("param":"302 Moved Temporarily","peeruri":"sip:loop@pbx.example","type":"CALL_CLOSED")"));
    // Reads the journal afresh each time it is called, as the polling needs.
    const auto dials = [&] { return starting_with(phone.requests(), "lvdial "); };
    // Proves an absence: it waits a full second for a fifth dial and must run out of time.
    EXPECT_FALSE(eventually([&] { return dials().size() > 4; }, 1s));
    EXPECT_EQ(dials(), (Lines{"lvdial sip:201@pbx.example sip:start@pbx.example",
                              "lvdial sip:201@pbx.example sip:loop@pbx.example",
                              "lvdial sip:201@pbx.example sip:loop@pbx.example",
                              "lvdial sip:201@pbx.example sip:loop@pbx.example"}));
}

}  // namespace
}  // namespace solvani
