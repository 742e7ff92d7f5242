/*
 * Follows a support request from the typed fields to a finished mailto link: trimming and limits,
 * percent encoding, shortening to a maximum length, and the optional technical data. Short links
 * are compared whole; for long ones `body_of` decodes the body again, so the tests can check where
 * it was cut.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "support/support_mail.hpp"
#include "support/ticket_input.hpp"
#include "telephony/telephony_fixture.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// The brackets make any blank left by the trimming visible in a comparison.
std::string outcome(const std::expected<NewTicket, std::string>& r) {
    if (!r) return "err " + r.error();
    return fmt::format("[{}] [{}] {}", r->oggetto, r->descrizione, r->priorita);
}

TEST(CheckTicketInput, TrimsChecksTheLimitsAndNamesThePriority) {
    // 160 "è" take 320 bytes and still pass below, so the limit counts characters, not bytes.
    const std::string s160 = repeat("s", 160);
    const std::string e160 = repeat("è", 160);
    const std::string d8000 = repeat("d", 8000);
    struct Case {
        std::string oggetto, descrizione, priorita, expected;
    };
    // Limits apply after trimming: 160 letters between two blanks pass, 161 letters do not. Blanks
    // beyond ASCII, such as U+3000, are trimmed too. A priority that is not recognised, like
    // "Alta" or an empty one, becomes "media" instead of an error.
    const Case cases[] = {
        {" \u00a0Linea muta\u3000", "\tNon sento\n", "urgente", "[Linea muta] [Non sento] urgente"},
        {"Oggetto", "Testo", "Alta", "[Oggetto] [Testo] media"},
        {"Oggetto", "Testo", "", "[Oggetto] [Testo] media"},
        {"Oggetto", "Testo", "bassa", "[Oggetto] [Testo] bassa"},
        {"  ", "Testo", "media", "err Scrivi l'oggetto e la descrizione del problema"},
        {"Oggetto", "\u2003", "media", "err Scrivi l'oggetto e la descrizione del problema"},
        {s160, "Testo", "media", "[" + s160 + "] [Testo] media"},
        {e160, "Testo", "media", "[" + e160 + "] [Testo] media"},
        {s160 + "s", "Testo", "media", "err L'oggetto può avere al massimo 160 caratteri"},
        {" " + s160 + " ", "Testo", "media", "[" + s160 + "] [Testo] media"},
        {"Oggetto", d8000, "media", "[Oggetto] [" + d8000 + "] media"},
        {"Oggetto", d8000 + "d", "media", "err La descrizione può avere al massimo 8000 caratteri"},
        // Both too long: the subject's error.
        {s160 + "s", d8000 + "d", "media", "err L'oggetto può avere al massimo 160 caratteri"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(check_ticket_input(c.oggetto, c.descrizione, c.priorita)), c.expected) << c.oggetto.substr(0, 20);
    }
}

// A space must become %20, since a plus sign in a mailto link stands for itself. Other characters
// are escaped byte by byte: "è" gives %C3%A8.
TEST(PercentEncode, KeepsOnlyTheUnreservedCharacters) {
    EXPECT_EQ(percent_encode("Az09-._~ +\n&?=%è[…]"), "Az09-._~%20%2B%0A%26%3F%3D%25%C3%A8%5B%E2%80%A6%5D");
}

// The body of a link, decoded.
std::string body_of(const std::string& link) {
    // The 6 is the length of `&body=`, which the link must contain. An ampersand in the subject is
    // written %26, so the first match is the real separator.
    std::string body = link.substr(link.find("&body=") + 6);
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '%') {
            out.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
            // Skips the two hex digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out.push_back(body[i]);
        }
    }
    return out;
}

TEST(BuildMailto, ShortensTheBodyAtALineBreak) {
    EXPECT_EQ(build_mailto("[Solvani] Prova", "Non sento", 1900),
              "mailto:assistenza@lunaverde.it?subject=%5BSolvani%5D%20Prova&body=Non%20sento");
    // The limit is shorter than the address alone, but with no body to cut the link comes out
    // whole.
    EXPECT_EQ(build_mailto("s", "", 10), "mailto:assistenza@lunaverde.it?subject=s&body=");

    // 5,000 characters on lines of 50.
    std::string description;
    // Four digits, a space, 44 letters and the line break make 50, so a hundred rounds reach
    // exactly 5,000.
    for (int i = 0; description.size() < 5000; ++i) description += fmt::format("{:04} {}\n", i, repeat("x", 44));
    description.resize(5000);
    const std::string link = build_mailto("Prova", description, 1900);
    EXPECT_LE(link.size(), 1900U);
    EXPECT_TRUE(link.ends_with("%0A%5B%E2%80%A6%5D")) << link.substr(link.size() - 40);
    const std::string body = body_of(link);
    // Removes the marker, 6 bytes because "…" takes three. What is left must be a prefix of the
    // description that stops right before a line break.
    const std::string kept = body.substr(0, body.size() - std::string_view("\n[…]").size());
    EXPECT_TRUE(description.starts_with(kept));
    EXPECT_EQ(description[kept.size()], '\n');
    EXPECT_EQ(link.find('+'), std::string::npos);

    // Without line breaks the cut falls where the tenths end.
    const std::string plain = build_mailto("Prova", repeat("a", 3000), 1900);
    EXPECT_LE(plain.size(), 1900U);
    EXPECT_TRUE(body_of(plain).ends_with("a\n[…]"));

    // An address and subject that nearly fill the limit: the passes stop
    // once the body stops changing, and the link stays longer.
    const std::string subject = repeat("è", 150);
    const std::string full = build_mailto(subject, repeat("b", 500), 960);
    EXPECT_GT(full.size(), 960U);
    EXPECT_TRUE(full.ends_with("%0A%5B%E2%80%A6%5D"));
    // Shortening the already shortened body again must give the same link.
    EXPECT_EQ(build_mailto(subject, body_of(full), 960), full);
}

TEST(SupportMailLink, TheDescriptionAloneOrWithTheTechnicalData) {
    TelephonyFixture f;
    std::filesystem::create_directories(f.dir.path() / "engine");
    // Puts a known word into the engine log, so the search below can show that the log's text
    // stays out of the mail.
    ASSERT_TRUE(write_file_atomic(f.dir.path() / "engine" / "engine.log", "una riga del motore\n"));
    EXPECT_EQ(support_mail_link(f.ctx, " Prova ", "  Non sento\n", false).value(),
              "mailto:assistenza@lunaverde.it?subject=%5BSolvani%5D%20Prova&body=Non%20sento");
    const std::string with_data = body_of(support_mail_link(f.ctx, "Prova", "Non sento", true).value());
    // Only the start and the end are compared; the text after "PC " is left open.
    EXPECT_TRUE(with_data.starts_with("Non sento\n\n-- Dati tecnici --\nSolvani 0.6.3 · Windows · PC ")) << with_data;
    EXPECT_TRUE(with_data.ends_with("\nContatti in rubrica: 0")) << with_data;
    EXPECT_EQ(with_data.find("motore"), std::string::npos);
    EXPECT_EQ(support_mail_link(f.ctx, "", "x", true).error(), "Scrivi l'oggetto e la descrizione del problema");
}

}  // namespace
}  // namespace solvani
