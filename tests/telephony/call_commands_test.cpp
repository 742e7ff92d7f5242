/*
 * Runs the call commands against a scripted engine and checks the exact request each one sends and
 * the text that comes back. A command checks its input and picks the account first, then asks the
 * engine, so bad input is reported even when no engine is running. Numbers are normalised and
 * given the domain of the chosen account. The last test covers deflection, which also changes the
 * shared history while the engine is being asked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "telephony/call_commands.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

using Lines = std::vector<std::string>;

// Folds a result into one string. The err and ok prefixes keep an error from passing for a value,
// and the text is left untouched so that blanks the engine sent stay visible.
template <class T>
std::string outcome(const std::expected<T, std::string>& r) {
    if (!r) return "err " + r.error();
    // A void result has no value to append, and the other branch would not compile for it; if
    // constexpr drops that branch.
    if constexpr (std::is_void_v<T>) {
        return "ok";
    } else {
        return "ok " + *r;
    }
}

struct CallTest : ::testing::Test {
    void SetUp() override {
        // No default is named, so the first account, casa.example, acts as the default. The second
        // is the PBX that internal numbers are routed to.
        f.store_accounts({make_account("0000000a", "300", "casa.example"),
                          make_account("0000000b", "201", "pbx.example", true)});
    }
    TelephonyFixture f;
};

// Input errors come first, the engine's absence after them.
TEST_F(CallTest, DialChecksItsInputBeforeTheEngine) {
    EXPECT_EQ(outcome(dial(f.ctx, "06x", std::nullopt)), "err Carattere non valido nel numero: «x»");
    EXPECT_EQ(outcome(dial(f.ctx, "061", std::string("0000000f"))), "err Account non trovato");
    EXPECT_EQ(outcome(dial(f.ctx, "061", std::nullopt)), "err Il motore telefonico non è attivo");
    // Having no accounts is reported ahead of the missing engine, so the account is chosen before
    // the engine is looked for.
    f.store_accounts({});
    EXPECT_EQ(outcome(dial(f.ctx, "061", std::nullopt)), "err Nessun account configurato");
}

TEST_F(CallTest, DialSendsTheAccountAndTheNormalisedTarget) {
    EngineOnPeer engine(f, [](const JsonValue& r) -> std::optional<std::string> {
        // Matches the whole request, so the refusal is given only if 06 1234 5678 has been turned
        // into 0612345678. Other calls are accepted with call-7, yet dial returns the address it
        // called and not that id.
        if (r.at("params") == "sip:300@casa.example sip:0612345678@casa.example") return R"(,"ok":false,"data":" occupato\n")";
        return R"(,"ok":true,"data":"call-7")";
    });
    EXPECT_EQ(outcome(dial(f.ctx, " 06-1 ", std::nullopt)), "ok sip:061@casa.example");
    EXPECT_EQ(outcome(dial(f.ctx, "204", std::nullopt)), "ok sip:204@pbx.example");
    // The same 204 stays at casa.example because a named account is not rerouted.
    EXPECT_EQ(outcome(dial(f.ctx, "204", std::string("0000000a"))), "ok sip:204@casa.example");
    EXPECT_EQ(outcome(dial(f.ctx, "06 1234 5678", std::nullopt)), "err occupato");
    EXPECT_EQ(engine.requests(), (Lines{"lvdial sip:300@casa.example sip:061@casa.example",
                                        "lvdial sip:201@pbx.example sip:204@pbx.example",
                                        "lvdial sip:300@casa.example sip:204@casa.example",
                                        "lvdial sip:300@casa.example sip:0612345678@casa.example"}));
}

// Each command's engine request, and how a refusal reaches the page: hold,
// attended transfer and deflection pass the engine's text as it came, the
// others trim it.
TEST_F(CallTest, EachCommandItsRequestAndItsRefusal) {
    // The domain is in capitals here, but the transfer below goes to pbx.example: the reported
    // address serves to find the stored account, and the domain is taken from that.
    f.call_accounts.with([](CallAccounts& m) { m["c1"] = "sip:201@PBX.example"; });
    // Refusing everything lets one table check both the request and the way the error text is
    // passed on. The outer blanks and the newline tell the trimmed replies from the untouched
    // ones.
    EngineOnPeer engine(f, [](const JsonValue&) -> std::optional<std::string> {
        return R"(,"ok":false,"data":" no \n")";
    });
    struct Case {
        std::function<std::string()> run;
        std::string request, reply;
    };
    auto& ctx = f.ctx;
    const Case cases[] = {
        {[&] { return outcome(answer(ctx, "c1")); }, "accept c1", "err no"},
        {[&] { return outcome(reject(ctx, "c1")); }, "hangup c1 scode=486 reason=Busy", "err no"},
        {[&] { return outcome(hangup(ctx, "c1")); }, "hangup c1", "err no"},
        {[&] { return outcome(set_hold(ctx, "c1", true)); }, "lvhold c1 on", "err  no \n"},
        {[&] { return outcome(set_hold(ctx, "c1", false)); }, "lvhold c1 off", "err  no \n"},
        {[&] { return outcome(set_mute(ctx, "c1", true)); }, "lvmute c1 on", "err no"},
        {[&] { return outcome(set_mute(ctx, "c1", false)); }, "lvmute c1 off", "err no"},
        {[&] { return outcome(send_dtmf(ctx, "c1", "123#*ABCD")); }, "lvdtmf c1 123#*ABCD", "err no"},
        // The call's account gives the domain; a call the engine gave no account for takes the default's.
        {[&] { return outcome(transfer(ctx, "c1", "2-05")); }, "lvblind c1 sip:205@pbx.example", "err no"},
        {[&] { return outcome(transfer(ctx, "c9", "205")); }, "lvblind c9 sip:205@casa.example", "err no"},
        {[&] { return outcome(attended_transfer(ctx, "c1", "c2")); }, "lvxfer c1 c2", "err  no \n"},
        {[&] { return outcome(deflect(ctx, "c1", "tel:333")); }, "lvdeflect c1 sip:333@pbx.example", "err  no \n"},
    };
    // After row i the list must hold i + 1 requests, so a command that sent nothing, or sent two,
    // stops the test at its own row.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].run(), cases[i].reply) << cases[i].request;
        const Lines sent = engine.requests();
        ASSERT_EQ(sent.size(), i + 1);
        EXPECT_EQ(sent.back(), cases[i].request);
    }
}

TEST_F(CallTest, AcceptedCommandsReplyAndWrongTonesSendNothing) {
    // The attended transfer returns the engine's text, while hangup drops it and reports plain
    // success.
    EngineOnPeer engine(f, [](const JsonValue& r) -> std::optional<std::string> {
        if (r.at("command") == "lvxfer") return R"(,"ok":true,"data":"unite")";
        return R"(,"ok":true,"data":"ignored")";
    });
    EXPECT_EQ(outcome(attended_transfer(f.ctx, "c1", "c2")), "ok unite");
    EXPECT_EQ(outcome(hangup(f.ctx, "c1")), "ok");
    // Letters count as tones only as capital A to D, so "a" and "E" both fail. Blanks, commas, an
    // empty string and a digit outside ASCII are refused as well.
    for (const char* digits : {"", "a", "1 2", "1,2", "E", "\u0661"}) {
        EXPECT_EQ(outcome(send_dtmf(f.ctx, "c1", digits)), "err Tono DTMF non valido") << digits;
    }
    // Just the two accepted commands are listed, so no wrong tone reached the engine.
    EXPECT_EQ(engine.requests(), (Lines{"lvxfer c1 c2", "hangup c1"}));
    EXPECT_EQ(outcome(transfer(f.ctx, "c1", "2 a")), "err Carattere non valido nel numero: «a»");
}

// The call in progress carries the target as given while the engine is
// asked; a refusal takes the mark back. A call not in progress is deflected
// all the same.
TEST_F(CallTest, DeflectionMarksTheCallOnlyWhileTheEngineTakesIt) {
    // Tells three states apart: a call that is not in progress, one without a mark, and the mark
    // itself. Both the test body and the peer's handler use it.
    const auto forwarded_to = [&](const std::string& id) {
        return f.history.with([&](HistoryStore& h) -> std::string {
            const auto it = h.pending.find(id);
            if (it == h.pending.end()) return "(not in progress)";
            return it->second.record.forwarded_to.value_or("(none)");
        });
    };
    f.history.with([](HistoryStore& h) {
        h.pending["in1"] = PendingCall{};
        h.pending["in2"] = PendingCall{};
    });
    std::mutex m;
    std::string seen_while_asked;  // by the peer, under m
    EngineOnPeer engine(f, [&](const JsonValue& r) -> std::optional<std::string> {
        const auto params = r.at("params").get<std::string>();
        {
            std::lock_guard lock(m);
            // Records the mark at the moment the request arrives, taking the call id from the text
            // before the first blank. The history must therefore be readable while the command is
            // waiting for its answer.
            seen_while_asked = forwarded_to(params.substr(0, params.find(' ')));
        }
        if (params.starts_with("in2")) return R"(,"ok":false,"data":"chiamata non deviabile ")";
        return R"(,"ok":true,"data":"")";
    });
    const auto seen = [&] {
        std::lock_guard lock(m);
        return seen_while_asked;
    };
    // The mark keeps the blanks of " 333 " as typed, while the address sent to the engine is built
    // from the cleaned number.
    EXPECT_EQ(outcome(deflect_call(f.ctx, "in1", " 333 ")), "ok");
    EXPECT_EQ(seen(), " 333 ");
    EXPECT_EQ(forwarded_to("in1"), " 333 ");

    EXPECT_EQ(outcome(deflect_call(f.ctx, "in2", "333")), "err chiamata non deviabile ");
    EXPECT_EQ(seen(), "333");
    // The mark was there during the request, as seen() shows, and is gone after the refusal. If it
    // stayed, the call would look forwarded when it was not.
    EXPECT_EQ(forwarded_to("in2"), "(none)");

    EXPECT_EQ(outcome(deflect_call(f.ctx, "gone", "333")), "ok");
    EXPECT_EQ(seen(), "(not in progress)");
    // Deflecting an unknown call adds no entry to the history; in1 and in2 are still the two
    // there. With no account reported for it, the call takes the default's domain, casa.example.
    EXPECT_EQ(f.history.get().pending.size(), 2U);
    EXPECT_EQ(engine.requests().back(), "lvdeflect gone sip:333@casa.example");
}

}  // namespace
}  // namespace solvani
