/*
 * Checks the pure text functions that turn the export's output into something a user can read. One
 * group finds the last stage on the error stream and words a time-out from it; another decodes and
 * shortens PowerShell errors and chooses a message by code and HRESULT; the last reads the JSON
 * answer strictly. Nothing is started here: tables pair an input with the exact result, so a
 * change of wording or of a rule must be made in both places.
 */
#include <gtest/gtest.h>

#include <string>

#include "contacts/classic_messages.hpp"
#include "contacts/classic_result.hpp"

namespace solvani {
namespace {

using Kind = ClassicStage::Kind;

// The first pair of braces takes the folder name and the second the count; folder_message() fills
// them in that order.
constexpr const char* folder_text =
    "Outlook classico non ha finito di leggere la cartella «{}» in 2 minuti ({} contatti letti fin lì). Di solito "
    "succede mentre Outlook sincronizza la posta o se ha una finestra di avviso aperta: attendi che finisca e riprova";

// Each replacement takes the first pair of braces left, so the name goes in before the count, and
// a name that itself contains {} would receive the count.
std::string folder_message(const std::string& name, const std::string& count) {
    std::string text = folder_text;
    text.replace(text.find("{}"), 2, name);
    text.replace(text.find("{}"), 2, count);
    return text;
}

// Lines without a stage are passed over from the end, whether blank or error text. Carriage
// returns at the end of a line are dropped, even two in a row. The word STAGE alone counts as no
// stage.
TEST(ClassicStage, LastStageIsFoundFromTheEnd) {
    struct Case {
        const char* stream;
        Kind kind;
        std::uint64_t count;
        const char* folder;
    };
    // The folder rows fix how the count is read: blanks and a plus sign are accepted, so " +7 " is
    // 7, and the largest 64-bit value still fits. One more than that, "12a" or a lone "+" gives 0
    // but keeps the folder name. Fields after the name are ignored, and a missing name is empty.
    const Case cases[] = {
        {"", Kind::None, 0, ""},
        {"qualcosa\nSTAGE", Kind::None, 0, ""},
        {"STAGE start\r\nSTAGE connect\r\n\r\n  \n", Kind::Connect, 0, ""},
        {"STAGE profile\r\r\nerrore di PowerShell\n", Kind::Profile, 0, ""},
        {"STAGE launch", Kind::Launch, 0, ""},
        {"STAGE start\nSTAGE done\n", Kind::Done, 0, ""},
        // An unknown word decides too: nothing earlier is looked at.
        {"STAGE folder\t3\tA\nSTAGE sleeping\n", Kind::None, 0, ""},
        {"STAGE folder\t120\tContatti\r\n", Kind::Folder, 120, "Contatti"},
        {"STAGE folder\t +7 \tClienti\textra\n", Kind::Folder, 7, "Clienti"},
        {"STAGE folder\t18446744073709551615\tX", Kind::Folder, 18446744073709551615u, "X"},
        {"STAGE folder\t18446744073709551616\tX", Kind::Folder, 0, "X"},
        {"STAGE folder\t12a\tX", Kind::Folder, 0, "X"},
        {"STAGE folder\t+\tX", Kind::Folder, 0, "X"},
        {"STAGE folder\t5", Kind::Folder, 5, ""},
        {"STAGE folder", Kind::Folder, 0, ""},
    };
    for (const auto& c : cases) {
        const ClassicStage s = last_classic_stage(c.stream);
        EXPECT_EQ(s.kind, c.kind) << c.stream;
        EXPECT_EQ(s.count, c.count) << c.stream;
        EXPECT_EQ(s.folder, c.folder) << c.stream;
    }
}

// The last stage reached tells the user where to look, so stages with the same remedy share a
// text: none and start point to PowerShell, launch and connect to the Outlook window.
TEST(ClassicStage, TimeOutTextFollowsTheStage) {
    const std::string powershell =
        "PowerShell non ha risposto entro 2 minuti: forse l'antivirus lo sta bloccando. Riprova; se succede ancora, "
        "chiedi all'assistenza di consentire ad Solvani l'uso di PowerShell";
    const std::string starting =
        "Outlook classico non si è avviato entro 2 minuti. Se nella sua finestra c'è una richiesta (scelta del "
        "profilo, password, avviso di sicurezza) completala, attendi che carichi la posta e riprova";
    const std::pair<ClassicStage, std::string> cases[] = {
        {{}, powershell},
        {{Kind::Start, "", 0}, powershell},
        {{Kind::Launch, "", 0}, starting},
        {{Kind::Connect, "", 0}, starting},
        {{Kind::Profile, "", 0},
         "Outlook classico non ha aperto il profilo entro 2 minuti: completa le richieste nella sua finestra "
         "(profilo, password), attendi che carichi la posta e riprova"},
        {{Kind::Folder, "Contatti", 120}, folder_message("Contatti", "120")},
        {{Kind::Done, "", 0}, "Outlook classico non ha completato la risposta entro 2 minuti: riprova"},
    };
    // The 2 is the number of minutes that appears in the texts.
    for (const auto& [stage, want] : cases) EXPECT_EQ(classic_timeout_message(stage, 2), want);
}

// Only elements marked Error count. Their texts are joined with nothing between them, since line
// ends come from the escapes, in either letter case. An element without its closing tag is left
// out.
TEST(ClassicErrorText, ClixmlErrorElementsAreDecoded) {
    // In the second row "&amp;lt;" must end as "&lt;". Decoding the ampersand first would turn it
    // into "<", a character the error never held. The dropped surrogate leaves the blanks on both
    // sides, hence two in a row.
    const std::pair<std::string, std::string> cases[] = {
        {"#< CLIXML\r\n<Objs><S S=\"Error\">Accesso negato_x000D__x000A_</S><S S=\"Info\">no</S>"
         "<S S=\"Error\">+ riga_x000a_</S></Objs>",
         "Accesso negato\r\n+ riga\n"},
        // Entities after escapes, "&amp;" last; surrogate halves dropped;
        // "_x" without four digits and "_" stays.
        {"<S S=\"Error\">a &amp;lt; b &lt;c&gt; &quot;d&apos; _x00E8_ _xD83D_ _x12_ _x00G0_</S>",
         "a &lt; b <c> \"d' è  _x12_ _x00G0_"},
        {"<S S=\"Error\">prima</S><S S=\"Error\">senza chiusura", "prima"},
        {"niente", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(clixml_error_text(text), want) << text;
}

// Blank lines, lines starting with "+", position lines in English or Italian and the CLIXML marker
// are skipped; the first other line is trimmed and returned. If none is left the result is empty.
TEST(ClassicErrorText, FirstMeaningfulLineOfAPowerShellError) {
    // The limit is 300 characters, not bytes: in the last row "è" takes two bytes in UTF-8 but
    // counts once, so 299 of the 305 "y" remain.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\r\n   \n\t+ CategoryInfo : x\r\nAt line:1 char:1\nIn riga:3 car:9\n#< CLIXML\n  Vero errore  \r\naltro",
         "Vero errore"},
        {"+ solo\n\n", ""},
        {std::string(310, 'x'), std::string(300, 'x')},
        {"\u00e8" + std::string(305, 'y'), "\u00e8" + std::string(299, 'y')},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(clean_powershell_error(text), want) << text;
}

// The HRESULT can outweigh the code: "read" with 0x80040154 gives the same text as "no_outlook"
// with no HRESULT.
TEST(ClassicErrorText, TitleByCodeAndHresult) {
    const std::string not_installed =
        "Outlook classico non è installato su questo PC. Il nuovo Outlook non permette ad altri programmi di leggere "
        "i contatti: usa il collegamento a Microsoft 365.";
    const std::string privileges =
        "Outlook è aperto con privilegi diversi da Solvani (per esempio con «Esegui come amministratore»): chiudi "
        "Outlook, riaprilo normalmente e riprova";
    const std::string blocked =
        "Outlook ha bloccato l'accesso ai contatti: l'avviso di sicurezza è stato rifiutato oppure lo impediscono i "
        "criteri aziendali";
    const std::string no_profile =
        "Outlook classico non ha aperto la cartella Contatti: aprilo una volta, completa la configurazione "
        "dell'account (profilo, password) e riprova";
    struct Case {
        const char* code;
        const char* hresult;
        const char* message;
        std::string want;
    };
    // The detail is the first meaningful line of the message, then the HRESULT in capitals, so
    // 0x8004010f appears as 0X8004010F. Without an HRESULT the message stands alone; with an empty
    // message the rows show no detail, even where an HRESULT is given. The text for a missing
    // Outlook carries none in either case.
    const Case cases[] = {
        {"no_outlook", "0x80040154", "Classe non registrata", not_installed},
        {"read", "0x80040154", "x", not_installed},
        {"no_outlook", "", "Impossibile creare l'oggetto", not_installed},
        {"no_outlook", "0x80080005", "Esecuzione del server non riuscita", privileges + " (dettaglio: Esecuzione del server non riuscita, 0X80080005)"},
        {"read", "0x80004004", "", blocked},
        {"no_outlook", "0x800401f3", "\nAt line:1\nStringa di classe non valida",
         "Outlook classico non si è avviato (dettaglio: Stringa di classe non valida, 0X800401F3)"},
        {"no_profile", "0x8004010f", "  \r\nAt line:31 char:5\r\n+ x\r\nArchivio non aperto.\r\naltro",
         no_profile + " (dettaglio: Archivio non aperto., 0X8004010F)"},
        {"no_profile", "", "Archivio non aperto.", no_profile + " (dettaglio: Archivio non aperto.)"},
        {"read", "", "", "Lettura dei contatti da Outlook non riuscita"},
        {"altro", "0x1", "x", "Lettura dei contatti da Outlook non riuscita (dettaglio: x, 0X1)"},
    };
    for (const auto& c : cases) {
        const OutlookError e = classic_error_message(c.code, c.hresult, c.message);
        EXPECT_EQ(e.kind, OutlookError::Kind::Message);
        EXPECT_EQ(e.text(), c.want) << c.code << " " << c.hresult;
    }
}

// Stage lines are removed first, since they are progress and not errors. What remains is decoded
// if it is CLIXML, otherwise kept as plain text.
TEST(ClassicErrorText, DetailOfAnUnreadableAnswer) {
    struct Case {
        const char* stream;
        const char* output;
        const char* want;
    };
    // The first row also shows line ends reduced to a single newline, while the decoded CLIXML of
    // the second keeps the carriage return from its escape.
    const Case cases[] = {
        {"STAGE start\r\nImpossibile trovare il tipo\r\nSTAGE connect\r\n", "{}x", "Impossibile trovare il tipo\n"},
        {"STAGE start\r\n  #< CLIXML\r\n<Objs><S S=\"Error\">Frase sola_x000D__x000A_</S></Objs>", "",
         "Frase sola\r\n"},
        // Nothing meaningful on the error stream: the answer itself.
        {"STAGE start\n+ x\n", "{\"ok\":true} coda", "{\"ok\":true} coda"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(classic_error_stream_detail(c.stream, c.output), c.want) << c.stream;
}

// Unknown fields such as "launched" and "zz" are ignored and absent contact fields become null,
// but a missing "ok", a repeated field or a wrong type is refused. Blanks after the object are
// allowed, a second object is not.
TEST(ClassicResultReader, StrictOnTheAnswer) {
    // The column is part of the text. A wrong type is reported where the value starts: in the row
    // with "failed" the string opens at column 21. A missing field is reported at the closing
    // brace, the 15th character of its row.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"ok":true,"launched":true,"contacts":[{"n":"A","zz":1}],"failed":["F: x"]})",
         R"({"ok":true,"contacts":[{"n":"A","c":null,"b":null,"b2":null,"m":null,"h":null,"cm":null,"pr":null,"o":null}],)"
         R"("code":"","hresult":"","message":"","failed":["F: x"]})"},
        {"{\"ok\":false,\"code\":\"read\",\"hresult\":\"0x1\",\"message\":\"m\"}  \r\n",
         R"({"ok":false,"contacts":[],"code":"read","hresult":"0x1","message":"m","failed":[]})"},
        {R"({"contacts":[]})", "missing field `ok` at line 1 column 15"},
        {R"({"ok":true,"ok":false})", "duplicate field `ok` at line 1 column 17"},
        {R"({"ok":true,"failed":"F"})", "invalid type: string, expected a sequence at line 1 column 21"},
        {R"({"ok":true,"code":null})", "invalid type: null, expected a string at line 1 column 19"},
        {R"({"ok":true} {"ok":true})", "trailing characters at line 1 column 13"},
    };
    for (const auto& [text, want] : cases) {
        auto r = classic_result_from_json(text);
        // One table serves both outcomes: a result is written back as compact JSON, so defaults
        // become visible, and an error is compared by its message.
        EXPECT_EQ(r ? to_json_compact(*r) : r.error().message, want) << text;
    }
}

}  // namespace
}  // namespace solvani
