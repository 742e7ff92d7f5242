/*
 * Checks how a backup document is written, read, inspected, previewed and restored. A document's
 * text goes through parse_backup, or through load_backup_file when it is on disk, and becomes a
 * Backup; the preview, the restored_ functions and decode_backup_moh then work from that. Most
 * tests are tables of inputs with the exact text expected, so a changed message, member order or
 * space in the output shows up here. The tests share no changing state: files are written to a
 * temporary folder of the test's own, and the fixtures are read and not written.
 */
#include <gtest/gtest.h>

#include <vector>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/atomic_file.hpp"
#include "support/backup.hpp"
#include "support/backup_preview.hpp"
#include "test_support/files.hpp"
#include "test_support/wav_files.hpp"
#include "test_support/temp_dir.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(SOLVANI_TEST_FIXTURES) / "backup";

// The smallest WAV the inspection accepts: a 44-byte header with `samples`
// 16-bit samples after it.
std::string wav(std::uint32_t samples) {
    // A format chunk of 16 bytes: PCM, one channel, 16000 samples and 32000 bytes a second, 2
    // bytes a sample, 16 bits. The lengths given to std::string matter, because without them the
    // literals would end at their first zero byte.
    std::string fmt_chunk = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                            std::string("\x02\x00\x10\x00", 4);
    // Two bytes a sample, so wav(0) has a body of 4 + 24 + 8 = 36 bytes and, with the 8 bytes of
    // RIFF and size in front, makes 44.
    std::string body = "WAVE" + fmt_chunk + "data" + le32(samples * 2) + std::string(samples * 2, '\x7f');
    // The RIFF size counts what follows it, not the whole file: wav(2) is 48 bytes long and
    // declares 40.
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}


// The document that sample.solvani holds as text. The two must change together, since the first
// test compares them byte by byte. HoldMusicLengthIsAlwaysFinite also starts from it.
Backup sample_backup() {
    Backup b;
    b.format = "solvani-backup";
    b.version = 1;
    b.app_version = "0.6.3";
    b.created_at = 1766300000;
    b.device = "UFFICIO-07";
    AccountEntry entry;
    entry.id = "0a1b2c3d";
    entry.label = "Ufficio";
    entry.config.display_name = "Anna Neri";
    entry.config.username = "201";
    entry.config.domain = "pbx.example.it";
    b.accounts.list = {entry};
    b.accounts.default_id = "0a1b2c3d";
    Contact c;
    c.id = "00112233445566ff";
    c.name = "Bruno Verdi";
    c.phones = {Phone{"Cellulare", "+39 333 1234567"}};
    c.source = "import";
    // A contact with no phones and no source, so that the written form of the unset members is
    // covered too.
    Contact bare;
    bare.id = "a0a0a0a0a0a0a0a0";
    bare.name = "Senza numeri";
    b.contacts = {c, bare};
    b.keys.count = 8;
    b.keys.keys = blank_speed_keys(8);
    // The second key alone is filled, so the panel is written with blank keys before and after it.
    b.keys.keys[1] = SpeedKey{"Carla", "203"};
    // A Backup keeps forward, audio and window as plain JSON values, so typed settings are
    // converted first. This is also why a document can carry something unexpected in them and
    // still be read.
    b.forward = forward_settings_to_value(ForwardSettings{true, "+39 06 7654321"});
    b.audio = JsonValue::object({{"volume", 140}, {"echo_cancel", false}});
    b.window = window_prefs_to_value(WindowPrefs{});
    // The music is held as the base64 text of the whole WAV file, header included.
    b.moh = MohData{"Attesa.mp3", 30.0f, base64_encode(wav(2))};
    CallRecord r;
    r.id = "c1";
    r.direction = "incoming";
    r.peer_uri = "sip:203@pbx.example.it";
    r.started_at = 1766290000;
    r.answered = true;
    r.duration_secs = 42;
    r.account = "sip:201@pbx.example.it";
    b.history = {r};
    return b;
}

// The sample is written and compared with the fixture, then read and written again. Comparing the
// second text with the first shows that reading lost nothing that the writer puts out, with no
// need to compare the structures member by member.
TEST(Backup, WritesTheDocumentToTheByteAndReadsItBack) {
    const std::string text = write_backup_json(sample_backup());
    EXPECT_EQ(text, read_file(fixtures / "sample.solvani").value());
    auto back = parse_backup(text, validate_key_panel);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(write_backup_json(*back), text);

    // Empty sections are written and not left out: lists as [], the missing music and forwarding
    // as null. The searches below also fix the indentation, the place of keys right after
    // contacts, and the end of the text with no newline after the last brace.
    Backup empty = sample_backup();
    empty.contacts.clear();
    empty.history.clear();
    empty.moh.reset();
    empty.forward = nullptr;
    const std::string small = write_backup_json(empty);
    EXPECT_NE(small.find("\n  \"contacts\": [],\n  \"keys\": {\n    \"count\": 8,\n"), std::string::npos) << small;
    EXPECT_NE(small.find("\n  \"forward\": null,\n"), std::string::npos);
    EXPECT_TRUE(small.ends_with("\n  \"moh\": null,\n  \"history\": []\n}"));
}

TEST(Backup, ReaderTakesDefaultsAndRefusesNulls) {
    const std::string required =
        R"("format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":5,"accounts":{},"keys":{})";
    // Sums up a read document in one line: device, number of contacts, the three free sections one
    // after the other, name of the music, number of history entries. A refused document gives the
    // bare message instead. It calls backup_from_value directly, so the checks and message
    // prefixes of parse_backup are not involved.
    auto read = [&](std::string_view extra) -> std::string {
        auto b = backup_from_value(parse_json_value("{" + required + std::string(extra) + "}").value());
        if (!b) return b.error().message;
        return b->device + "|" + std::to_string(b->contacts.size()) + "|" + b->forward.dump() + b->audio.dump() +
               b->window.dump() + "|" + (b->moh ? b->moh->name : "-") + "|" + std::to_string(b->history.size());
    };
    // An absent optional member takes its default, but null is refused for device, contacts,
    // history and keys, while moh accepts it. Forward, window and audio take a value of another
    // type, such as 7 or [1]. A repeated member keeps the later value, so device is B. A structure
    // may also come as an array in member order, which must then be complete: the moh with two
    // elements out of three is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"", "|0|nullnullnull|-|0"},
        {R"(,"moh":null,"forward":{"enabled":true},"window":7,"audio":[1])", "|0|{\"enabled\":true}[1]7|-|0"},
        {R"(,"device":"A","device":"B","moh":{"name":"x","secs":1,"wav":""})", "B|0|nullnullnull|x|0"},
        {R"(,"contacts":[{"name":"Eva","source":"pbx"}],"history":[["h","outgoing","sip:1@x",null,1,false,0,null]])",
         "|1|nullnullnull|-|1"},
        {R"(,"device":null)", "invalid type: null, expected a string"},
        {R"(,"contacts":null)", "invalid type: null, expected a sequence"},
        {R"(,"history":null)", "invalid type: null, expected a sequence"},
        {R"(,"keys":null)", "invalid type: null, expected struct KeyPanel"},
        {R"(,"moh":{})", "missing field `name`"},
        {R"(,"moh":{"name":"x","wav":""})", "missing field `secs`"},
        {R"(,"moh":["x",1])", "invalid length 2, expected struct MohData with 3 elements"},
        {R"(,"contacts":[{"id":"1"}])", "missing field `name`"},
        {R"(,"created_at":-5)", "invalid value: integer out of range, expected u64"},
    };
    for (const auto& [extra, want] : cases) EXPECT_EQ(read(extra), want) << extra;

    // Several required members are absent here; the one reported is app_version, ahead of
    // created_at, accounts and keys.
    auto missing = backup_from_value(parse_json_value(R"({"format":"solvani-backup","version":1})").value());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `app_version`");
}

TEST(Backup, InspectionChecksInOrderWithTheirTexts) {
    // Left open after the comma, so that a case adds its own members and the closing brace. It
    // already passes the format and version checks, which lets the case reach the later ones.
    const std::string head = R"({"format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":5,)";
    // 44 bytes encode to 60 characters, the last of them a padding sign; the case that keeps 59
    // loses just that.
    const std::string ok_wav = base64_encode(wav(0));
    // One byte less than the smallest header.
    const std::string short_wav = base64_encode(wav(0).substr(0, 43));
    const std::string not_a_backup = "Il file non è un backup di Solvani";
    // The first failing check gives the message, in this order: format, version, structure,
    // accounts, key panel, music. A document with version 2 and no format is thus not a backup at
    // all, and one with version 2 and no accounts is reported as newer, not as damaged. The case
    // with 3 keys and unreadable music complains about the keys. A version that is not the integer
    // 1, such as 1.0, "1" or none, counts as newer; an app_version that is not a string is shown
    // as sconosciuta, while an empty one stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {head + R"("accounts":{},"keys":{"count":8}})", "ok"},
        {"", not_a_backup},
        {"\xEF\xBB\xBF{}", not_a_backup},
        {R"({"format":"solvani-backup"} x)", not_a_backup},
        {R"([{"format":"solvani-backup"}])", not_a_backup},
        {R"(["solvani-backup",1,"0.6.3",5,"",{},[],{}])", not_a_backup},
        {R"({"format":"SOLVANI-BACKUP","version":1})", not_a_backup},
        {R"({"format":"Solvani-Backup","version":1})", not_a_backup},
        {std::string(200000, '[') + std::string(200000, ']'), not_a_backup},
        {R"({"format":null,"version":1})", not_a_backup},
        {R"({"version":2,"app_version":"0.7.0"})", not_a_backup},
        {R"({"format":"solvani-backup","version":2,"app_version":"0.7.0"})",
         "Il backup è stato fatto con una versione più recente di Solvani (0.7.0): aggiorna l'app e riprova"},
        {R"({"format":"solvani-backup","version":0,"app_version":""})",
         "Il backup è stato fatto con una versione più recente di Solvani (): aggiorna l'app e riprova"},
        {R"({"format":"solvani-backup","version":1.0,"app_version":"0.6.3"})",
         "Il backup è stato fatto con una versione più recente di Solvani (0.6.3): aggiorna l'app e riprova"},
        {R"({"format":"solvani-backup","version":"1","app_version":7})",
         "Il backup è stato fatto con una versione più recente di Solvani (sconosciuta): aggiorna l'app e riprova"},
        {R"({"format":"solvani-backup"})",
         "Il backup è stato fatto con una versione più recente di Solvani (sconosciuta): aggiorna l'app e riprova"},
        {head + R"("accounts":{}})", "Backup danneggiato: missing field `keys`"},
        // A damaged member is named by its path.
        {R"({"format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":"x","accounts":{},"keys":{}})",
         "Backup danneggiato: created_at: invalid type: string, expected u64"},
        {head + R"("accounts":{"list":[{"id":"a","display_name":"A","username":"u","domain":"d"},)"
                R"({"id":"b","display_name":"B","username":"u","domain":"d","regint":"60"}]},"keys":{}})",
         "Backup danneggiato: accounts.list[1].regint: invalid type: string, expected u32"},
        {head + R"("accounts":{"list":[{"display_name":"A","username":"u","domain":"d"}]},"keys":{}})",
         "Backup danneggiato: accounts.list[0]: missing field `id`"},
        // A repeated key keeps its later value: the first version would be refused.
        {R"({"format":"solvani-backup","version":2,"version":1,"app_version":"0.6.3","created_at":5,"accounts":{},"keys":{}})",
         "ok"},
        // Managed entries are dropped before the check, even when they would fail it.
        {head + R"("accounts":{"list":[{"id":"portale","managed":true,"display_name":"P","username":"","domain":"d"}]},"keys":{}})",
         "ok"},
        {head + R"("accounts":{"list":[{"id":"a","display_name":"A","username":"","domain":"d"}]},"keys":{"count":3}})",
         "Account del backup non validi: Il campo «Utente» è obbligatorio"},
        {head + R"("accounts":{},"keys":{"count":3},"moh":{"name":"m","secs":1,"wav":"!"}})",
         "Pulsantiera del backup non valida: Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128"},
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":")" + ok_wav + R"("}})", "ok"},
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":")" + short_wav + R"("}})",
         "musica di attesa non valida nel backup"},
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":""}})", "musica di attesa non valida nel backup"},
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":")" + ok_wav.substr(0, 59) + R"("}})",
         "musica di attesa illeggibile nel backup"},
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":")" + ok_wav.substr(0, 40) + "\\n" +
             ok_wav.substr(40) + R"("}})",
         "musica di attesa illeggibile nel backup"},
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":")" + base64_encode("RIFF0000WAVX" + std::string(40, 'x')) +
             R"("}})",
         "musica di attesa non valida nel backup"},
        // Bits after the last byte must be zero.
        {head + R"("accounts":{},"keys":{},"moh":{"name":"m","secs":1,"wav":"QR=="}})", "musica di attesa illeggibile nel backup"},
        {head + R"("accounts":{},"keys":{},"forward":[1,2],"audio":"x","window":{"close_to":"nowhere"}})", "ok"},
    };
    for (const auto& [text, want] : cases) {
        // The check of the key panel is passed in by the caller, as it is to load_backup_file.
        auto r = parse_backup(text, validate_key_panel);
        EXPECT_EQ(r ? std::string("ok") : r.error(), want) << text;
    }
    ASSERT_TRUE(ok_wav.ends_with("A=")) << ok_wav;  // the cut above drops the closing "="

    // What a successful parse changes: the managed account is dropped from the list, and a key
    // panel that gives just a count is filled up to it.
    auto normalised = parse_backup(head + R"("accounts":{"list":[{"id":"portale","managed":true,"display_name":"P",)"
                                             R"("username":"p","domain":"d"},{"id":"a","display_name":"A","username":"1",)"
                                             R"("domain":"d"}],"default":"portale"},"keys":{"count":8}})",
                                   validate_key_panel);
    ASSERT_TRUE(normalised) << normalised.error();
    ASSERT_EQ(normalised->accounts.list.size(), 1u);
    EXPECT_EQ(normalised->accounts.list[0].id, "a");
    // The default still names the dropped account, so code that uses default_id must not expect to
    // find it in the list.
    EXPECT_EQ(normalised->accounts.default_id, "portale");
    EXPECT_EQ(normalised->keys.keys.size(), 8u);
}

TEST(Backup, HoldMusicMustBeWhatTheEnginePlays) {
    // Twelve 16-bit samples make 24 bytes, so the case that declares 26 asks for two more than
    // there are. The accepted form is 16-bit mono PCM at 16000 Hz, also with another chunk beside
    // the data; the refused formats differ from it in tag, channels, rate or sample width.
    const std::string samples = pcm16_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::pair<std::string, const char*> cases[] = {
        {wav_bytes(1, 1, 16000, 16, samples), "ok"},
        {wav_bytes(1, 1, 16000, 16, samples, 0, "LIST" + le32(4) + "INFO"), "ok"},
        {wav_bytes(1, 2, 44100, 16, samples), "musica di attesa non valida nel backup"},
        {wav_bytes(1, 1, 8000, 16, samples), "musica di attesa non valida nel backup"},
        {wav_bytes(1, 1, 16000, 8, samples), "musica di attesa non valida nel backup"},
        {wav_bytes(3, 1, 16000, 16, samples), "musica di attesa non valida nel backup"},
        // The data chunk declares more than the file holds.
        {wav_bytes(1, 1, 16000, 16, samples, 26), "musica di attesa non valida nel backup"},
        // No format before the data.
        {"RIFF" + le32(40) + "WAVE" + "junk" + le32(8) + std::string(8, 'j') + "data" + le32(12) + samples,
         "musica di attesa non valida nel backup"},
    };
    for (const auto& [bytes, want] : cases) {
        // Called without a document around the music; the refusal has the same text that
        // parse_backup gives in the test above.
        auto decoded = decode_backup_moh(MohData{"m", 1.0f, base64_encode(bytes)});
        EXPECT_EQ(decoded ? std::string("ok") : decoded.error(), want) << base64_encode(bytes);
    }
}

TEST(Backup, OnlyARegularFileIsOpened) {
    TempDir dir;
    // The smallest document that is accepted, so that a refusal below is due to the kind of file
    // and not to its content.
    const std::string valid = R"({"format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":5,"accounts":{},"keys":{}})";
    ASSERT_TRUE(write_file_atomic(dir.path() / "valid.solvani", valid));
    std::filesystem::create_directories(dir.path() / "folder.solvani");
    std::vector<std::string> refused = {"folder.solvani"};
#ifndef _WIN32
    // Links, FIFOs and devices as Linux has them.
    std::filesystem::create_symlink(dir.path() / "valid.solvani", dir.path() / "link.solvani");
    // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody does
    // here.
    ASSERT_TRUE(make_fifo(dir.path() / "fifo.solvani"));
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.solvani");
    // A link is judged by what it leads to: this one ends at a regular file and is accepted, the
    // one to /dev/zero is refused.
    EXPECT_TRUE(load_backup_file(dir.path() / "link.solvani", validate_key_panel));
    // The last name is absolute, and joining an absolute path to a folder gives the absolute path
    // alone, so the device itself is opened.
    refused.insert(refused.end(), {"fifo.solvani", "zero.solvani", "/dev/zero"});
#endif
    for (const auto& name : refused) {
        const auto started = std::chrono::steady_clock::now();
        auto r = load_backup_file(dir.path() / name, validate_key_panel);
        // /dev/zero has no end, so it must be refused for what it is and not after reading up to
        // the size limit or beyond.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
        EXPECT_EQ(r ? std::string("ok") : r.error(), "Il file non è un backup di Solvani") << name;
    }
}

TEST(Backup, PreviewOfTheGoldenExport) {
    auto backup = parse_backup(read_file(fixtures / "export.solvani").value(), validate_key_panel);
    ASSERT_TRUE(backup) << backup.error();
    // The literal with the accounts uses the delimiter j because its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string. In the result, keys
    // counts the keys in use and key_count the size of the panel.
    EXPECT_EQ(backup_preview_to_json(backup_preview(*backup)),
              R"({"created_at":1766300000,"app_version":"0.6.3","device":"UFFICIO-07",)"
              R"j("accounts":["Ufficio (sip:201@pbx.example.it)","Casa «Neri» (sip:anna@voip.example.org)"],)j"
              R"("contacts":2,"keys":2,"key_count":8,"history":2,"moh":"Attesa è bella.mp3","forward":"+39 06 7654321"})");
    // No backup gives a JSON null, not an empty object.
    EXPECT_EQ(backup_preview_to_json(std::nullopt), "null");

    const std::string head = R"({"format":"solvani-backup","version":1,"app_version":"","created_at":0,)";
    // The first case compares the whole preview: the managed account is gone, a key whose number
    // is just spaces is not counted, and forwarding that is on without a target gives an empty
    // string. The others look at forwarding alone, which is null unless it is an object with
    // enabled set to the boolean true.
    const std::pair<std::string, std::string> cases[] = {
        {R"("accounts":{"list":[{"id":"portale","managed":true,"display_name":"P","username":"9","domain":"d"}]},)"
         R"("keys":{"count":16,"keys":[{"label":"x","number":"  "},{"number":"7"}]},)"
         R"("contacts":[{"name":"a","source":"pbx"},{"name":"b","source":"outlook"}],"forward":{"enabled":true,"target":""}})",
         R"({"created_at":0,"app_version":"","device":"","accounts":[],"contacts":2,"keys":1,"key_count":16,)"
         R"("history":0,"moh":null,"forward":""})"},
        {R"("accounts":{},"keys":{},"forward":{"enabled":"true","target":"x"}})", "null"},
        {R"("accounts":{},"keys":{},"forward":[true,"x"]})", "null"},
        {R"("accounts":{},"keys":{},"forward":{"enabled":false,"target":"x"}})", "null"},
        {R"("accounts":{},"keys":{}})", "null"},
    };
    for (const auto& [rest, want] : cases) {
        auto b = parse_backup(head + rest, validate_key_panel);
        ASSERT_TRUE(b) << b.error();
        const std::string json = backup_preview_to_json(backup_preview(*b));
        // An expected text that starts with a brace is the whole preview. Otherwise it is the
        // value of forward, the last member, so comparing the end is enough.
        if (want.starts_with("{")) {
            EXPECT_EQ(json, want);
        } else {
            EXPECT_TRUE(json.ends_with(R"("forward":)" + want + "}")) << json;
        }
    }
}

TEST(Backup, SizeLimitIsExact) {
    TempDir dir;
    std::string doc = R"({"format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":5,"accounts":{},"keys":{}})";
    // Spaces after the closing brace are valid JSON, so the document reaches the limit to the byte
    // and can still be read. The limit itself is allowed, and one more space is refused, from
    // memory and from a file alike.
    doc.resize(backup_max_bytes, ' ');
    EXPECT_TRUE(parse_backup(doc, validate_key_panel));
    ASSERT_TRUE(write_file_atomic(dir.path() / "exact.solvani", doc));
    EXPECT_TRUE(load_backup_file(dir.path() / "exact.solvani", validate_key_panel));

    doc.push_back(' ');
    EXPECT_EQ(parse_backup(doc, validate_key_panel).error(), "Il file è troppo grande per essere un backup di Solvani");
    ASSERT_TRUE(write_file_atomic(dir.path() / "over.solvani", doc));
    EXPECT_EQ(load_backup_file(dir.path() / "over.solvani", validate_key_panel).error(),
              "Il file è troppo grande per essere un backup di Solvani");
    // A file that cannot be opened keeps the system's error and is not called an invalid backup.
    // Code 2 means not found on both Linux and Windows.
    EXPECT_NE(load_backup_file(dir.path() / "missing.solvani", validate_key_panel).error().find("(os error 2)"), std::string::npos);
}

TEST(Backup, HoldMusicLengthIsAlwaysFinite) {
    // 48000 samples at 16000 a second last 3 seconds, the length expected wherever it is
    // recomputed.
    const std::string music = wav(48000);
    MohSettings s{.file = "moh-custom-1.wav", .name = "Attesa.mp3", .secs = std::numeric_limits<float>::infinity()};
    MohData d = make_backup_moh(s, music);
    // An infinite length is replaced by the one computed from the music. Both 3.0 and 2.5 are
    // exact as floats, so they can be compared with ==.
    EXPECT_EQ(d.secs, 3.0f);
    EXPECT_EQ(d.name, "Attesa.mp3");
    EXPECT_EQ(decode_backup_moh(d).value(), music);
    // A finite length is kept as it is, even though this music lasts 3 seconds.
    s.secs = 2.5f;
    EXPECT_EQ(make_backup_moh(s, music).secs, 2.5f);

    // A document that carries a length read as infinite still restores: the
    // length written to moh.json is recomputed from the music.
    Backup b = sample_backup();
    b.moh = MohData{"x", std::numeric_limits<float>::infinity(), base64_encode(music)};
    // JSON has no infinity, so the writer puts null in its place.
    EXPECT_NE(write_backup_json(b).find("\"secs\": null"), std::string::npos);
    TempDir dir;
    auto bytes = decode_backup_moh(*b.moh);
    ASSERT_TRUE(bytes);
    // The infinite length is passed on together with the decoded music, from which
    // save_moh_settings works out the 3.0 found in the file.
    ASSERT_TRUE(save_moh_settings(dir.path() / "moh.json", {.file = "moh-custom-2.wav", .name = b.moh->name, .secs = b.moh->secs},
                                  *bytes));
    EXPECT_EQ(read_file(dir.path() / "moh.json").value(), "{\n  \"file\": \"moh-custom-2.wav\",\n  \"name\": \"x\",\n  \"secs\": 3.0\n}");
}

TEST(Backup, RestoreReadsTheFreeSectionsOneByOne) {
    // Fills the three free sections straight from JSON text, without parse_backup, so that the
    // restored_ functions are tested by themselves.
    auto with = [](std::string_view forward, std::string_view window, std::string_view audio) {
        Backup b;
        b.forward = parse_json_value(forward).value();
        b.window = parse_json_value(window).value();
        b.audio = parse_json_value(audio).value();
        return b;
    };
    Backup b = with(R"({"enabled":true,"target":"204"})", R"({"close_to":"tray"})", R"({"echo_cancel":false,"volume":250})");
    ASSERT_TRUE(restored_forward(b));
    EXPECT_EQ(restored_forward(b)->target, "204");
    ASSERT_TRUE(restored_window(b));
    EXPECT_EQ(restored_window(b)->close_to, CloseTo::Tray);
    EXPECT_EQ(restored_audio(b).echo_cancel, false);
    EXPECT_EQ(restored_audio(b).volume, 250u);

    // Forwarding without a target and a close_to in the wrong case give no settings at all. In the
    // audio section a member of the wrong type or a negative volume is left unset, so the text
    // "true" is not taken for the boolean.
    b = with(R"({"enabled":true})", R"({"close_to":"Tray"})", R"({"echo_cancel":"true","volume":-1,"input":"x"})");
    EXPECT_FALSE(restored_forward(b));
    EXPECT_FALSE(restored_window(b));
    EXPECT_FALSE(restored_audio(b).echo_cancel);
    EXPECT_FALSE(restored_audio(b).volume);

    // Whole numbers above 400 are brought down to 400, also when they do not fit in 32 bits:
    // 4294967296 must not wrap round to 0. A number written with a fraction or an exponent gives
    // no volume, even when its value is whole, as in 100.0 and 1e2.
    const std::pair<const char*, std::optional<std::uint32_t>> volumes[] = {
        {"400", 400}, {"401", 400}, {"4294967295", 400}, {"4294967296", 400}, {"18446744073709551615", 400},
        {"0", 0},     {"100.0", std::nullopt},           {"1e2", std::nullopt}, {"\"100\"", std::nullopt},
    };
    for (const auto& [v, want] : volumes) {
        EXPECT_EQ(restored_audio(with("null", "null", std::string(R"({"volume":)") + v + "}")).volume, want) << v;
    }
    // A null section, or an array where an object is expected, restores nothing.
    EXPECT_FALSE(restored_forward(with("null", "null", "null")));
    EXPECT_FALSE(restored_audio(with("null", "null", "[true,100]")).volume);
}

// Read from the document's text: a generic value cannot tell an integer too
// large for 64 bits from a number written with an exponent.
TEST(Backup, RestoredVolumeOfTheDocumentText) {
    const std::string head = R"({"format":"solvani-backup","version":1,"app_version":"","created_at":0,)"
                             R"("accounts":{},"keys":{},)";
    // 18446744073709551616 is 2 to the 64th, one more than the largest unsigned 64-bit integer,
    // and must still be capped at 400. Its negative, the same number with .0, and 1e30 give
    // nothing. The later of two volumes decides, whichever of them is the huge one, and a volume
    // inside a nested object does not count.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {R"({"volume":18446744073709551616})", 400},
        {R"({"volume":  123456789012345678901234567890,"echo_cancel":true})", 400},
        {R"({"volume":1e30})", std::nullopt},
        {R"({"volume":-18446744073709551616})", std::nullopt},
        {R"({"volume":18446744073709551616.0})", std::nullopt},
        {R"({"volume":18446744073709551616,"volume":"x"})", std::nullopt},
        {R"({"volume":"x","volume":18446744073709551616})", 400},
        {R"({"nested":{"volume":18446744073709551616}})", std::nullopt},
        {R"({"volume":60})", 60},
    };
    for (const auto& [audio, want] : cases) {
        auto b = parse_backup(head + R"("audio":)" + audio + "}", validate_key_panel);
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(restored_audio(*b).volume, want) << audio;
    }
    // A repeated audio member replaces the earlier one whole. The huge volume of the first must
    // not be remembered when the second is empty or null.
    for (const char* later : {"{}", "null"}) {
        auto b = parse_backup(head + R"("audio":{"volume":18446744073709551616},"audio":)" + later + "}", validate_key_panel);
        ASSERT_TRUE(b) << b.error();
        EXPECT_FALSE(restored_audio(*b).volume) << later;
        EXPECT_EQ(b->audio, parse_json_value(later).value());
    }
}

TEST(Backup, RestoreSummaryBytes) {
    // With nothing restored the members are still there, as zeros and an empty list.
    EXPECT_EQ(restore_result_to_json({}), R"({"accounts":0,"need_password":[],"contacts":0,"history_added":0})");
    RestoreSummary s;
    s.accounts = 2;
    // A quote inside a label must come out escaped, or the result would not be valid JSON.
    s.need_password = {"Ufficio \"Nord\""};
    s.contacts = 14;
    s.history_added = 3;
    EXPECT_EQ(restore_result_to_json(s), R"({"accounts":2,"need_password":["Ufficio \"Nord\""],"contacts":14,"history_added":3})");
}

}  // namespace
}  // namespace solvani
