// Accounts, registration, extension watches and the key panel, through
// solvani-headless and the stand-in engine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "contacts/contact_store.hpp"
#include "headless_phone.hpp"
#include "json/json_writer.hpp"
#include "settings/key_panel.hpp"

namespace solvani {
namespace {

// What follows the address in an engine line when an account is saved with just a name, user and
// domain: the default interval, codecs and answer mode.
constexpr std::string_view kLineTail = ";regint=300;audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual";

TEST(HeadlessAccounts, SaveReachesTheEngineAndThePasswordNoFile) {
    HeadlessPhone phone;
    phone.start();
    const std::string secret = "S3gr3ta-Pass!";
    // The label is padded with spaces and the display name contains quotes, to see how each is
    // stored and sent. The answer is the new account's id.
    const std::string saved = phone.call(
        "save_account",
        R"({"id":null,"label":" Ufficio ","enabled":true,"password":")" + secret +
            R"(","account":{"display_name":"Anna \"A\" Neri","username":"201","domain":"pbx.example"}})");
    ASSERT_TRUE(saved.starts_with("ok \"")) << saved;
    // The answer reads ok, a space and a quoted id, so the id starts at offset 4 and is 8
    // characters long.
    const std::string id = saved.substr(4, 8);

    // The backslashes are literal, as the line sits inside a JSON string in the journal. The
    // quotes around A are gone, since the name is itself quoted there, while get_accounts still
    // returns them.
    const std::string line = R"(\"Anna A Neri\" <sip:201@pbx.example;transport=udp>)" + std::string(kLineTail);
    EXPECT_EQ(starting_with(phone.requests(), "lvua "),
              Lines{R"(lvua {"line":")" + line + R"(","password":"***"})"});
    // The label comes back trimmed, and the password shows only as has_password. Being the first
    // account, it has become the default without a request for it.
    EXPECT_EQ(phone.call("get_accounts"),
              R"(ok {"accounts":[{"id":")" + id +
                  R"(","label":"Ufficio","enabled":true,"managed":false,"display_name":"Anna \"A\" Neri",)"
                  R"("username":"201","auth_user":null,"domain":"pbx.example","transport":"udp","outbound_proxy":null,)"
                  R"("regint":300,"srtp":"off","pbx":false,"name":"Ufficio","aor":"sip:201@pbx.example",)"
                  R"("has_password":true,"is_default":true}],"default":")" +
                  id + R"(","max":8})");
    // The stand-in's registration of the new account reaches the page.
    EXPECT_TRUE(phone.await(
        R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example","class":"register","event":true,"param":"200 OK","type":"REGISTER_OK"}})"));

    EXPECT_EQ(files_holding(phone.data(), secret), Lines{});
    // Replies and events count too: the password must not appear in anything the program prints.
    for (const auto& out : phone.output()) EXPECT_EQ(out.find(secret), std::string::npos) << out;
}

// Three accounts, the third refused by the engine at start-up, none
// registered yet; then a REGISTER_OK for the first in other letter case.
TEST(HeadlessAccounts, RegistrationStateFollowsTheEngine) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000a", "Ufficio", "201", "pbx.example"),
                          account("0000000b", "Casa", "100", "casa.example"),
                          account("0000000c", "Mobile", "300", "voip.example")});
    phone.start(R"({"silent_registration":true,"refuse_accounts":{"sip:300@voip.example":" 403 non ammesso "}})");
    const std::string refused =
        R"({"aor":"sip:300@voip.example","id":"0000000c","name":"Mobile","param":"Il motore SIP ha rifiutato l'account «Mobile»: 403 non ammesso","type":"REGISTER_FAIL"})";
    const std::string casa = R"({"aor":"sip:100@casa.example","id":"0000000b","name":"Casa","param":null,"type":"REGISTERING"})";
    // One refused account doesn't decide the overall state while the others are still registering.
    EXPECT_EQ(phone.call("registration_state"),
              R"(ok {"accounts":[{"aor":"sip:201@pbx.example","id":"0000000a","name":"Ufficio","param":null,"type":"REGISTERING"},)" +
                  casa + "," + refused + R"(],"type":"REGISTERING"})");

    // The domain is written PBX.Example here and pbx.example in the account. The event must still
    // find its account, yet reach the page with its spelling unchanged.
    const std::string ok_event =
        R"({"accountaor":"sip:201@PBX.Example","class":"register","event":true,"param":"200 OK","type":"REGISTER_OK"})";
    EXPECT_EQ(phone.inject(R"({"send":)" + ok_event + "}"), R"({"ok":true})");
    ASSERT_TRUE(phone.await(R"({"event":"sip-event","payload":)" + ok_event + "}"));
    // One account registered, one waiting and one refused add up to REGISTER_PARTIAL with "1 di
    // 3".
    EXPECT_EQ(phone.call("registration_state"),
              R"(ok {"accounts":[{"aor":"sip:201@pbx.example","id":"0000000a","name":"Ufficio","param":"200 OK","type":"REGISTER_OK"},)" +
                  casa + "," + refused + R"(],"param":"1 di 3","type":"REGISTER_PARTIAL"})");
}

TEST(HeadlessAccounts, ExtensionsOfContactsAndKeysAreWatched) {
    HeadlessPhone phone;
    phone.store_accounts({account("0000000a", "Centralino", "201", "pbx.example", true)});
    Contact sara;
    sara.id = "0000000000000001";
    sara.name = "Sara";
    sara.phones = {{"Interno", "205"}, {"Cellulare", "3331234567"}};
    Contact ugo;
    ugo.id = "0000000000000002";
    ugo.name = "Ugo";
    // The spaces around 206 must not reach the address. 209, a second number under the same label
    // in lower case, is absent from the expected watch.
    ugo.phones = {{"Interno", " 206 "}, {"interno", "209"}};
    ASSERT_TRUE(write_file_atomic(phone.data() / "contacts.json", write_contacts_json({sara, ugo}).value()));
    KeyPanel panel;
    // 207 is new, 205 repeats Sara's extension and must be watched once, and 1234567 is not
    // watched at all.
    panel.keys[0] = SpeedKey{"Anna", "207"};
    panel.keys[1] = SpeedKey{"Sara", "205"};
    panel.keys[2] = SpeedKey{"Fuori", "1234567"};
    JsonWriter keys(JsonWriter::Layout::Indented);
    key_panel_to_json_pretty(panel, keys);
    ASSERT_TRUE(write_file_atomic(phone.data() / "keys.json", keys.take()));
    phone.start();

    // The stand-in's REGISTER_OK of the PBX account starts the refresh.
    const std::string watch = "lvwatch sip:205@pbx.example sip:206@pbx.example sip:207@pbx.example";
    ASSERT_TRUE(phone.journal_has(watch)) << phone.journal();
    for (const char* n : {"205", "206", "207"}) {
        // The doubled braces are fmt's escape for single ones. The page gets the bare number, not
        // the address the engine uses.
        EXPECT_TRUE(phone.await(fmt::format(R"({{"event":"ext-state","payload":{{"number":"{}","state":"free"}}}})", n)));
    }

    EXPECT_EQ(phone.inject(
                  R"({"send":{"event":true,"class":"presence","type":"EXT_STATE","uri":"sip:206@pbx.example","state":"busy"}})"),
              R"({"ok":true})");
    EXPECT_TRUE(phone.await(R"({"event":"ext-state","payload":{"number":"206","state":"busy"}})"));
    EXPECT_EQ(phone.call("get_ext_states"), R"(ok {"205":"free","206":"busy","207":"free"})");
    // The engine's own event must not be passed on as it is; the page sees only the ext-state
    // form.
    for (const auto& out : phone.output()) EXPECT_EQ(out.find("EXT_STATE"), std::string::npos) << out;

    // Saving the same panel watches nothing new; a new key sends itself only.
    const std::string same = phone.call("get_keys");
    ASSERT_TRUE(same.starts_with("ok "));
    // Dropping the three characters "ok " leaves the panel's JSON, which is sent back as it came.
    // The same text in the answer shows that saving changed nothing.
    EXPECT_EQ(phone.call("save_keys", R"({"panel":)" + same.substr(3) + "}"), same);
    panel.keys[3] = SpeedKey{"Bruno", "208"};
    EXPECT_TRUE(phone.call("save_keys", R"({"panel":)" + to_json_compact(panel) + "}").starts_with("ok "));
    ASSERT_TRUE(phone.journal_has("lvwatch sip:208@pbx.example"));
    const Lines requests = phone.requests();
    // Exactly two requests: the first refresh and the new key. The unchanged save in between added
    // none, and the single lvunwatch below shows that the watches were not reset either.
    EXPECT_EQ(starting_with(requests, "lvwatch"), (Lines{watch, "lvwatch sip:208@pbx.example"}));
    EXPECT_EQ(starting_with(requests, "lvunwatch"), Lines{"lvunwatch *"});

    // A contact's extension is watched once it is saved and let go once it is deleted.
    const std::string saved =
        phone.call("save_contact", R"({"contact":{"id":"","name":"Elio","phones":[{"label":"Interno","number":"210"}]}})");
    ASSERT_TRUE(saved.starts_with("ok ")) << saved;
    ASSERT_TRUE(phone.journal_has("lvwatch sip:210@pbx.example")) << phone.journal();
    // The searched text is six characters long, so the id begins right after it and runs to the
    // next quote.
    const auto id_at = saved.find(R"("id":")") + 6;
    const std::string id = saved.substr(id_at, saved.find('"', id_at) - id_at);
    EXPECT_EQ(phone.call("delete_contact", R"({"id":")" + id + R"("})"), "ok null");
    EXPECT_TRUE(phone.journal_has("lvunwatch sip:210@pbx.example")) << phone.journal();
}

TEST(HeadlessAccounts, AStoppedEngineIsReportedAndARestartRegistersAgain) {
    HeadlessPhone phone;
    AccountEntry off = account("0000000c", "Spento", "300", "pbx.example");
    off.enabled = false;
    phone.store_accounts({account("0000000a", "Ufficio", "201", "pbx.example"),
                          account("0000000b", "Casa", "100", "casa.example"), off});
    phone.start();
    // Three accounts are stored, but the disabled one is not sent to the engine.
    EXPECT_EQ(starting_with(phone.requests(), "lvua ").size(), 2U);

    // The engine dies without answering, so the injection returns an empty line.
    EXPECT_EQ(phone.inject(R"({"die":true})"), "");
    ASSERT_TRUE(phone.await(R"({"event":"sip-event","payload":{"class":"engine","event":true,"type":"ENGINE_STOPPED"}})"));
    const std::string state = phone.call("registration_state");
    EXPECT_TRUE(state.ends_with(R"(],"type":"ENGINE_STOPPED"})")) << state;
    const std::string new_account =
        R"({"label":"Nuovo","enabled":true,"account":{"display_name":"","username":"400","domain":"pbx.example"}})";
    // The error concerns the engine, not the file: the account is stored all the same, and the
    // restart below sends it as the third one.
    EXPECT_EQ(phone.call("save_account", new_account), R"(err "Il motore telefonico non è attivo")");
    EXPECT_EQ(phone.call("set_default_account", R"({"id":"0000000b"})"), "ok null");  // no engine needed

    EXPECT_EQ(phone.call("restart_engine"), "ok null");
    ASSERT_TRUE(phone.await(kStateEvent, 2));
    const Lines lvua = starting_with(phone.requests(), "lvua ");
    // Three and not five: the two requests made before the stop are no longer among them. The
    // enabled accounts come in stored order, and the disabled one is still missing.
    ASSERT_EQ(lvua.size(), 3U) << phone.journal();
    EXPECT_NE(lvua[0].find("sip:201@pbx.example"), std::string::npos);
    EXPECT_NE(lvua[1].find("sip:100@casa.example"), std::string::npos);
    EXPECT_NE(lvua[2].find("sip:400@pbx.example"), std::string::npos);
}

TEST(HeadlessAccounts, KeyPanelRefusesAShrinkAndResizesTheWindow) {
    HeadlessPhone phone;
    phone.start();
    KeyPanel panel;
    // Index 11 is the key that the message below calls 12, as users count from one.
    panel.keys[11] = SpeedKey{"Sara", "205"};
    ASSERT_TRUE(phone.call("save_keys", R"({"panel":)" + to_json_compact(panel) + "}").starts_with("ok "));
    const std::string stored = read_file(phone.data() / "keys.json").value_or("");
    // Eight keys would cut off the programmed twelfth, so the save is refused and the file has to
    // stay byte for byte as it was.
    panel.count = 8;
    EXPECT_EQ(phone.call("save_keys", R"({"panel":)" + to_json_compact(panel) + "}"),
              R"(err "Il tasto 12 è programmato: svuotalo prima di ridurre la pulsantiera a 8 tasti")");
    EXPECT_EQ(read_file(phone.data() / "keys.json").value_or(""), stored);

    // Placing the keys at the side asks for a window width of 740, and taking them away for 380.
    EXPECT_EQ(phone.call("set_keys_side", R"({"side":true})"), "ok null");
    EXPECT_TRUE(phone.await(R"({"desktop":"window","op":"resize","value":740.0})"));
    EXPECT_EQ(phone.call("set_keys_side", R"({"side":false})"), "ok null");
    EXPECT_TRUE(phone.await(R"({"desktop":"window","op":"resize","value":380.0})"));
}

// Eight accounts, the first with "id" and "password" left out; a ninth is
// refused before anything changes in the file or the engine.
TEST(HeadlessAccounts, EightAccountsAtMost) {
    HeadlessPhone phone;
    phone.start(R"({"silent_registration":true})");
    for (int i = 0; i < 8; ++i) {
        // Gives labels L0 to L7 and users 200 to 207. The first request leaves out the id and
        // password, which must work like the null id of the others.
        const std::string args =
            fmt::format(R"({{"label":"L{}","enabled":true,"account":{{"display_name":"","username":"20{}","domain":"pbx.example"}}{}}})",
                        i, i, i == 0 ? "" : R"(,"id":null,"password":"p")");
        const std::string r = phone.call("save_account", args);
        EXPECT_TRUE(r.starts_with("ok \"")) << r;
    }
    // Both texts are kept before the ninth attempt. Comparing them whole afterwards shows that the
    // limit is checked before the account is written or sent.
    const std::string file = read_file(phone.data() / "accounts.json").value_or("");
    const std::string journal = phone.journal();
    EXPECT_EQ(starting_with(requests_in(journal), "lvua ").size(), 8U);
    EXPECT_EQ(phone.call("save_account",
                         R"({"label":"Nona","enabled":true,"account":{"display_name":"","username":"299","domain":"pbx.example"},"password":"p"})"),
              R"(err "Si possono avere al massimo 8 account")");
    EXPECT_EQ(read_file(phone.data() / "accounts.json").value_or(""), file);
    EXPECT_EQ(phone.journal(), journal);
}

}  // namespace
}  // namespace solvani
