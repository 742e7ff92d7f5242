// Accounts as the engine is given them: the account line, adding, syncing
// one account and registering all.

#include <gtest/gtest.h>

#include "account/account_store.hpp"
#include "telephony/account_registration.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

using Lines = std::vector<std::string>;

// Each row applies one change to a fresh copy of the same base account and compares the whole
// line, so the order of the pieces and their separators are checked along with the values.
TEST(AccountLine, PiecesInOrder) {
    // No row touches the codecs or the answer mode, so all the expected lines end alike. A change
    // to either default is corrected here once.
    const std::string tail = ";audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual";
    struct Case {
        const char* what;
        std::function<void(AccountConfig&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"plain", [](AccountConfig&) {}, "\"Ufficio\" <sip:201@pbx.example;transport=udp>;regint=300" + tail},
        {"display cleaned",
         [](AccountConfig& c) { c.display_name = " \"Anna\" <Neri>\\\tÀ "; },
         "\"Anna NeriÀ\" <sip:201@pbx.example;transport=udp>;regint=300" + tail},
        {"display only blanks and quotes",
         [](AccountConfig& c) { c.display_name = " \"\" "; },
         "<sip:201@pbx.example;transport=udp>;regint=300" + tail},
        {"auth user, proxy with sip:, tls, srtp optional",
         [](AccountConfig& c) {
             // With TLS the transport shows up twice: in the account's own address and inside the
             // quoted outbound value, after the proxy's port. The proxy already starts with sip:,
             // so no second prefix is put before it.
             c.auth_user = "u201";
             c.outbound_proxy = "sip:proxy.example:5061";
             c.transport = Transport::Tls;
             c.srtp = SrtpMode::Optional;
         },
         "\"Ufficio\" <sip:201@pbx.example;transport=tls>;auth_user=u201;outbound=\"sip:proxy.example:5061;"
         "transport=tls\";regint=300;mediaenc=srtp" + tail},
        {"proxy without sip:, srtp mandatory, regint 0",
         [](AccountConfig& c) {
             // Here the prefix is missing and gets added: proxy.example becomes
             // sip:proxy.example;transport=tls.
             c.outbound_proxy = "proxy.example";
             c.transport = Transport::Tls;
             c.srtp = SrtpMode::Mandatory;
             // Zero is still written as regint=0; leaving the piece out would not say the same
             // thing as an explicit zero.
             c.regint = 0;
             // An auth user that is set but empty gives no auth_user piece at all, just as when it
             // is absent.
             c.auth_user = "";
         },
         "\"Ufficio\" <sip:201@pbx.example;transport=tls>;outbound=\"sip:proxy.example;transport=tls\";regint=0;"
         "mediaenc=srtp-mand" + tail},
        {"tcp, SIP: proxy kept as written",
         [](AccountConfig& c) {
             c.transport = Transport::Tcp;
             c.outbound_proxy = "SIP:proxy.example";
         },
         "\"Ufficio\" <sip:201@pbx.example;transport=tcp>;outbound=\"sip:SIP:proxy.example;transport=tcp\";regint=300" +
             tail},
    };
    for (const auto& c : cases) {
        // The config is rebuilt on each pass, so one row's change can't leak into the next. The
        // display name is set before the change runs, which lets a row replace it.
        AccountConfig config = make_account("x", "201", "pbx.example").config;
        config.display_name = "Ufficio";
        c.change(config);
        EXPECT_EQ(engine_account_line(config), c.line) << c.what;
    }
    // A semicolon separates parameters in the line, so this user would add a transport of its own.
    // The result is an error naming the field and the first offending character instead of a line.
    AccountConfig bad = make_account("x", "201;transport=tcp", "pbx.example").config;
    EXPECT_EQ(engine_account_line(bad),
              std::unexpected(std::string("Il campo «Utente» contiene un carattere non ammesso: «;»")));
}

// Plays the engine's answer as the tail of a JSON reply, from the comma before "ok" onwards. An
// lvua request mentioning bruno is refused and anything else accepted. The blanks and the newline
// around the refusal text are deliberate: the expected messages hold it trimmed.
std::optional<std::string> refuse_bruno(const JsonValue& r) {
    if (r.at("command") == "lvua" && r.at("params").get<std::string>().find("bruno") != std::string::npos) {
        return std::string(R"(,"ok":false,"data":"  account rifiutato\n")");
    }
    return std::string(R"(,"ok":true,"data":"")");
}

// The expected request for adding an account. Callers pass in the result of engine_account_line,
// so the tests below check which requests go out and in what order, while the line's own format is
// checked in PiecesInOrder.
std::string lvua(const std::string& line, const std::string& password) {
    return "lvua " + to_json_compact(JsonValue{{"line", line}, {"password", password}});
}

// Every enabled account in stored order, with its password (empty when none);
// each one that fails shows REGISTER_FAIL with its own text, and the texts
// are joined. A stored account that fails the checks never reaches the engine.
TEST(RegisterAll, AddsEachEnabledAccountAndReportsEachFailure) {
    // The four entries cover one outcome each: anna is accepted, bruno is refused by the engine,
    // carla is disabled and dario fails the checks on the line.
    TelephonyFixture f;
    AccountEntry anna = make_account("0000000a", "anna", "pbx.example");
    AccountEntry bruno = make_account("0000000b", "bruno", "pbx.example");
    bruno.label = "Bruno";
    AccountEntry off = make_account("0000000c", "carla", "pbx.example");
    off.enabled = false;
    AccountEntry bad = make_account("0000000d", "dario", "pbx.example");
    // A > in the domain would close the address early and let x=1 pass as a parameter of the
    // account line.
    bad.config.domain = "pbx.example>;x=1";
    // Written around the store's checks, as a hand-edited file would be.
    ASSERT_TRUE(write_file_atomic(f.accounts_path, accounts_to_json_pretty(Accounts{{anna, bruno, off, bad}, {}})));
    // Only anna has a stored password. Bruno's expected request therefore carries an empty one,
    // which shows that a missing password does not stop the account from being sent.
    ASSERT_TRUE(store_password(*f.credentials, anna.config, "segreta"));
    // This address belongs to none of the stored accounts. Its absence at the end shows that the
    // old states are dropped before the accounts are added again.
    f.registrations.with([](auto& m) { m["sip:old@pbx.example"] = JsonValue{{"type", "REGISTER_OK"}}; });
    f.ext_watch.with([](ExtWatch& w) { w.watched["sip:205@pbx.example"] = "205"; });
    EngineOnPeer engine(f, refuse_bruno);

    // The message names the account by its label, «Bruno» with a capital, and not by its user.
    const std::string refused = "Il motore SIP ha rifiutato l'account «Bruno»: account rifiutato";
    const std::string invalid = "Il campo «Dominio» contiene un carattere non ammesso: «>»";
    EXPECT_EQ(engine_register_all(f.ctx), std::unexpected(refused + "; " + invalid));
    // The order matters: watches and old accounts leave the engine before new ones are added,
    // otherwise uadelall would remove what had just been sent. Neither carla nor dario appears
    // here.
    EXPECT_EQ(engine.requests(),
              (Lines{"lvunwatch *", "uadelall", lvua(*engine_account_line(anna.config), "segreta"),
                     lvua(*engine_account_line(bruno.config), "")}));
    const auto regs = f.registrations.get();
    // The two entries are bruno and dario. Anna has none, because the engine accepting the request
    // is not recorded as a successful registration.
    EXPECT_EQ(regs.size(), 2U);
    EXPECT_EQ(regs.at("sip:bruno@pbx.example"), (JsonValue{{"type", "REGISTER_FAIL"}, {"param", refused}}));
    // The key is made from the user and domain as stored, bad characters included, so even an
    // account that can't be sent has a place to show its failure.
    EXPECT_EQ(regs.at("sip:dario@pbx.example>;x=1"), (JsonValue{{"type", "REGISTER_FAIL"}, {"param", invalid}}));
    EXPECT_TRUE(f.ext_watch.get().watched.empty());
}

// No EngineOnPeer is created, so the context has no engine. Both calls must fail before touching
// any state, which is why the seeded registration is still there at the end.
TEST(RegisterAll, WithoutAnEngineNothingHappens) {
    TelephonyFixture f;
    f.registrations.with([](auto& m) { m["sip:a@b"] = JsonValue{{"type", "REGISTER_OK"}}; });
    EXPECT_EQ(engine_register_all(f.ctx), std::unexpected(std::string("Il motore telefonico non è attivo")));
    EXPECT_EQ(engine_sync_account(f.ctx, std::nullopt, make_account("0000000a", "a", "b")),
              std::unexpected(std::string("Il motore telefonico non è attivo")));
    EXPECT_EQ(f.registrations.get().size(), 1U);
}

// One account after a change: the previous address leaves the engine and its
// state is forgotten, an enabled entry is added (a refused one then shows
// REGISTER_FAIL instead of registering for ever), and the watches are rebuilt
// whatever happened.
TEST(SyncAccount, ReplacesTheAccountAndRecordsARefusal) {
    TelephonyFixture f;
    const AccountEntry pbx = make_account("0000000a", "201", "pbx.example", true);
    f.store_accounts({pbx});
    f.registrations.with([](auto& m) {
        m["sip:201@pbx.example"] = JsonValue{{"type", "REGISTER_OK"}};
        m["sip:old@pbx.example"] = JsonValue{{"type", "REGISTER_OK"}};
    });
    f.key_panel.with([](KeyPanelStore& s) { s.panel.keys[0] = SpeedKey{"", "205"}; });
    EngineOnPeer engine(f, refuse_bruno);

    AccountEntry disabled = make_account("0000000b", "carla", "pbx.example");
    disabled.enabled = false;
    // The previous user is written OLD while the state is kept under sip:old. The engine is given
    // the address as written, but the state is looked up in lower case. As the new entry is
    // disabled, no lvua goes out between uadel and lvwatch.
    EXPECT_TRUE(engine_sync_account(f.ctx, make_account("", "OLD", "pbx.example").config, disabled));
    EXPECT_EQ(engine.requests(), (Lines{"lvunwatch *", "uadel sip:OLD@pbx.example", "lvwatch sip:205@pbx.example"}));
    EXPECT_FALSE(f.registrations.get().contains("sip:old@pbx.example"));

    AccountEntry bruno = make_account("0000000c", "bruno", "pbx.example");
    const std::string refused = "Il motore SIP ha rifiutato l'account «bruno»: account rifiutato";
    // With no previous config there is nothing to remove, so this sync sends no uadel.
    EXPECT_EQ(engine_sync_account(f.ctx, std::nullopt, bruno), std::unexpected(refused));
    EXPECT_EQ(f.registrations.get().at("sip:bruno@pbx.example"),
              (JsonValue{{"type", "REGISTER_FAIL"}, {"param", refused}}));
    // The peer keeps a running list of requests; the first three belong to the sync above and are
    // skipped.
    const auto sent = engine.requests();
    EXPECT_EQ(Lines(sent.begin() + 3, sent.end()),
              (Lines{"lvunwatch *", lvua(*engine_account_line(bruno.config), ""), "lvwatch sip:205@pbx.example"}));
}

}  // namespace
}  // namespace solvani
