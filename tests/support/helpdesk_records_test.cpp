/*
 * Pins the exact JSON and the exact diagnostics of the helpdesk record readers and writers, mostly
 * through tables of input text and expected string. `road` turns both outcomes of a read, the
 * rewritten record or the refusal, into one string, so a single comparison covers good and bad
 * input alike. The last tests call the functions directly to check the removal of internal
 * messages, the support status writer and the lookup of ticket keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/helpdesk_records.hpp"

namespace solvani {
namespace {

// Reads `text` on the portal's road (parsed whole first) and gives the
// compact reply, or the reader's diagnostic.
template <class Read, class Write>
std::string road(Read read, std::string_view text, Write write) {
    // The "parse: " prefix keeps text that is not JSON apart from a reader's refusal. No row
    // expects it, so a mistyped input shows up as a mismatch.
    auto value = parse_json_value(text);
    if (!value) return "parse: " + value.error().message;
    auto r = read(*value);
    return r ? write(*r) : r.error().message;
}

// One object serves several record types because the call inside is resolved for the type it
// receives.
auto compact = [](const auto& v) { return to_json_compact(v); };

std::string ticket(std::string_view text) { return road(ticket_from_value, text, compact); }
std::string tickets(std::string_view text) { return road(tickets_from_value, text, tickets_to_json); }
std::string message(std::string_view text) { return road(message_from_value, text, compact); }
std::string detail(std::string_view text) { return road(ticket_detail_from_value, text, ticket_detail_to_json); }
std::string created(std::string_view text) { return road(created_from_value, text, created_to_json); }
std::string info(std::string_view text) { return road(support_info_from_value, text, compact); }

// A ticket with only its id given: strings empty, the count 0, both dates null. The detail test
// builds its expectations on the same text.
constexpr const char* ticket7 =
    R"({"id":7,"codice":"","oggetto":"","stato":"","priorita":"","n_messaggi":0,"creato_il":null,"aggiornato_il":null})";

TEST(HelpdeskRecords, TicketsAndTheirExpectations) {
    // Only `id` is required. A default stands in for an absent key, not for a null one:
    // `creato_il` takes null, while `codice` and `n_messaggi` refuse it. An array is read by
    // position, so `[7]` sets the id and leaves the other seven fields at their defaults, while a
    // ninth element is refused. 7.0 is refused although its value is whole.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"id":7})", ticket7},
        {R"({"id":7,"extra":{"a":[1]}})", ticket7},
        {"[7]", ticket7},
        {R"({"id":7,"creato_il":null,"aggiornato_il":"2026-12-01T10:00:00Z","stato":"chiuso"})",
         R"({"id":7,"codice":"","oggetto":"","stato":"chiuso","priorita":"","n_messaggi":0,"creato_il":null,)"
         R"("aggiornato_il":"2026-12-01T10:00:00Z"})"},
        {"{}", "missing field `id`"},
        {R"({"id":"7"})", "invalid type: string, expected u64"},
        {R"({"id":7.0})", "invalid type: floating point, expected u64"},
        {R"({"id":-7})", "invalid value: integer out of range, expected u64"},
        {R"({"id":7,"n_messaggi":null})", "invalid type: null, expected u64"},
        {R"({"id":7,"codice":null})", "invalid type: null, expected a string"},
        {"[]", "invalid length 0, expected struct Ticket with 8 elements"},
        {R"([7,"","","","",0,null,null,9])", "invalid length 9, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Ticket"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ticket(text), want) << text;

    EXPECT_EQ(tickets("[]"), "[]");
    // Elements are read one by one, so the map form and the positional form can stand in the same
    // list.
    EXPECT_EQ(tickets(R"([{"id":1},[2]])"), std::string("[") + R"({"id":1,"codice":"","oggetto":"","stato":"","priorita":"",)"
                                               R"("n_messaggi":0,"creato_il":null,"aggiornato_il":null},)" +
                                               R"({"id":2,"codice":"","oggetto":"","stato":"","priorita":"",)"
                                               R"("n_messaggi":0,"creato_il":null,"aggiornato_il":null}])");
    // One bad ticket fails the whole list.
    EXPECT_EQ(tickets(R"([{"id":1},{"id":2,"codice":null}])"), "invalid type: null, expected a string");
    EXPECT_EQ(tickets(R"({"id":1})"), "invalid type: map, expected a sequence");
}

TEST(HelpdeskRecords, MessagesCreatedAndSupportInfo) {
    // No field is required here, so `[]` succeeds where a ticket's fails. An absent id reads as 0,
    // `interno` as false, and 1 does not pass for true. Six positions exist; a seventh element is
    // refused.
    const std::pair<const char*, std::string> messages[] = {
        {"{}", R"({"id":0,"autore_tipo":"","autore_nome":null,"testo":"","interno":false,"creato_il":null})"},
        {"[]", R"({"id":0,"autore_tipo":"","autore_nome":null,"testo":"","interno":false,"creato_il":null})"},
        {R"({"interno":null})", "invalid type: null, expected a boolean"},
        {R"({"interno":1})", "invalid type: integer, expected a boolean"},
        {R"({"id":-1})", "invalid value: integer out of range, expected u64"},
        {R"([0,"","","",false,null,7])", "invalid length 7, expected fewer elements in array"},
        {"5", "invalid type: integer, expected struct Message"},
    };
    for (const auto& [text, want] : messages) EXPECT_EQ(message(text), want) << text;

    // An absent id stays null instead of becoming 0 as in a message, yet an id that is present
    // must still be a number.
    const std::pair<const char*, std::string> answers[] = {
        {"{}", R"({"id":null,"codice":null,"stato":null})"},
        {"[]", R"({"id":null,"codice":null,"stato":null})"},
        {R"({"id":12,"codice":"T-12","stato":"nuovo"})", R"({"id":12,"codice":"T-12","stato":"nuovo"})"},
        {R"({"id":"12"})", "invalid type: string, expected u64"},
        {"true", "invalid type: boolean, expected struct Created"},
    };
    for (const auto& [text, want] : answers) EXPECT_EQ(created(text), want) << text;

    // Absence gives `enabled` its false; an explicit null is an error.
    const std::pair<const char*, std::string> infos[] = {
        {"{}", R"({"enabled":false,"email":"","name":""})"},
        {"[]", R"({"enabled":false,"email":"","name":""})"},
        {R"({"enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"email":null})", "invalid type: null, expected a string"},
        {R"("x")", "invalid type: string, expected struct SupportInfo"},
    };
    for (const auto& [text, want] : infos) EXPECT_EQ(info(text), want) << text;
}

TEST(HelpdeskRecords, DetailEmbedsTheTicketAndReadsItsOwnKeysFirst) {
    // Cuts the closing brace off the ticket's JSON, so that each row can append the detail's own
    // keys to the same flat object.
    const std::string ticket_keys = std::string(ticket7).substr(0, std::string(ticket7).size() - 1);
    // Output order is fixed: `messaggi` comes last even when the input has it first. Unknown keys
    // such as `zzz` are skipped, and a fault inside one message surfaces as the plain field error,
    // without its position. Unlike a ticket, a detail has no positional form, so `[7]` is refused.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"id":7})", ticket_keys + R"(,"descrizione":"","riapribile_fino":null,"messaggi":[]})"},
        {R"({"messaggi":[{"id":3,"testo":"ciao"}],"zzz":1,"id":7,"riapribile_fino":"2027-01-01"})",
         ticket_keys + R"(,"descrizione":"","riapribile_fino":"2027-01-01","messaggi":[{"id":3,"autore_tipo":"",)"
                       R"("autore_nome":null,"testo":"ciao","interno":false,"creato_il":null}]})"},
        // A repeated key in the portal's text keeps its later value.
        {R"({"id":1,"id":7,"x":1,"x":2})", ticket_keys + R"(,"descrizione":"","riapribile_fino":null,"messaggi":[]})"},
        {R"({"id":7,"messaggi":null})", "invalid type: null, expected a sequence"},
        {R"({"id":7,"messaggi":{}})", "invalid type: map, expected a sequence"},
        {R"({"id":7,"messaggi":[{},{"interno":"no"}]})", "invalid type: string, expected a boolean"},
        // The detail's own keys are read before the Ticket keys set aside.
        {R"({"codice":5,"descrizione":5,"id":7})", "invalid type: integer, expected a string"},
        {R"({"codice":5,"descrizione":"d","id":7})", "invalid type: integer, expected a string"},
        {R"({"descrizione":"d","messaggi":[]})", "missing field `id`"},
        {"[7]", "invalid type: sequence, expected struct TicketDetail"},
        {"null", "invalid type: null, expected struct TicketDetail"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(detail(text), want) << text;

    // The ordering rule shows when only the own key is wrong and id is missing.
    EXPECT_EQ(detail(R"({"riapribile_fino":1})"), "invalid type: integer, expected a string");
}

TEST(HelpdeskRecords, InternalNotesAreDroppedButNotRecounted) {
    auto value = parse_json_value(
        R"({"id":7,"n_messaggi":3,"messaggi":[{"id":1,"testo":"a"},{"id":2,"interno":true},{"id":3,"testo":"c"}]})");
    auto d = ticket_detail_from_value(value.value());
    // Must stop the test on failure, since the lines below dereference `d`.
    ASSERT_TRUE(d);
    // Works on the detail in place and keeps the order of what remains. Messages 1 and 3 carry no
    // `interno`, which defaults to false, so only message 2 goes.
    drop_internal_messages(*d);
    ASSERT_EQ(d->messaggi.size(), 2u);
    EXPECT_EQ(d->messaggi[0].id, 1u);
    EXPECT_EQ(d->messaggi[1].id, 3u);
    // Still 3 with two messages left: the count is the one read from the text, not the size of the
    // list.
    EXPECT_EQ(d->ticket.n_messaggi, 3u);
}

TEST(HelpdeskRecords, SupportStatusBytes) {
    SupportStatus s;
    s.tech = "Versione: 0.6.3\n";
    // Only `tech` was set, so this also pins the defaults, with `error` written as null. In the
    // raw string `\n` is a backslash and an n, the JSON escape of the real line break in `tech`.
    // The address macro must expand to a string literal, as it is joined to its neighbours by
    // adjacency.
    EXPECT_EQ(support_status_to_json(s),
              R"({"via_portal":false,"enabled":false,"email":"","name":"","support_email":")" SOLVANI_SUPPORT_ADDRESS
              R"(","error":null,"tech":"Versione: 0.6.3\n"})");
    s.via_portal = true;
    s.error = "risposta non valida";
    // `error` changes from null to a quoted string, and `enabled` stays false: it does not follow
    // `via_portal`.
    EXPECT_EQ(support_status_to_json(s),
              R"({"via_portal":true,"enabled":false,"email":"","name":"","support_email":")" SOLVANI_SUPPORT_ADDRESS
              R"(","error":"risposta non valida","tech":"Versione: 0.6.3\n"})");
}

TEST(HelpdeskRecords, TicketFieldIdMatchesExactBytes) {
    // Copying by iterators keeps embedded zero bytes, which one of the keys below needs.
    auto id = [](std::string_view s) { return ticket_field_id(std::vector<std::uint8_t>(s.begin(), s.end())); };
    // Nothing is trimmed or folded to one case. The zero-byte key states its length 3, because a
    // view made from the bare literal would end at the zero and equal "id". `descrizione` belongs
    // to the detail, so as a ticket key it is skipped.
    const std::pair<std::string_view, TicketField> cases[] = {
        {"id", TicketField::Id},
        {"codice", TicketField::Codice},
        {"oggetto", TicketField::Oggetto},
        {"stato", TicketField::Stato},
        {"priorita", TicketField::Priorita},
        {"n_messaggi", TicketField::NMessaggi},
        {"creato_il", TicketField::CreatoIl},
        {"aggiornato_il", TicketField::AggiornatoIl},
        {"ID", TicketField::Skip},
        {"id ", TicketField::Skip},
        {"priorit\xc3\xa0", TicketField::Skip},
        {std::string_view("id\0", 3), TicketField::Skip},
        {"descrizione", TicketField::Skip},
        {"", TicketField::Skip},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(id(key), want) << key;
}

}  // namespace
}  // namespace solvani
