/*
 * Sends the support command through the application and checks both its answer and what reached
 * the recording desktop.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace solvani {
namespace {

// The opener's answer is the command's: its failure is the error text.
TEST(SupportCommands, TheSupportMailGoesToTheOpenerAndReportsItsFailure) {
    AppFixture f;
    const std::string args = R"({"oggetto":"Prova","descrizione":"Non sento","allega":false})";
    EXPECT_EQ(f.call("support_mail", args), ok("null"));
    f.desktop.opener_error = "Nessun programma per aprire il collegamento (gio o xdg-open)";
    EXPECT_EQ(f.call("support_mail", args), err("Nessun programma per aprire il collegamento (gio o xdg-open)"));
    // A description of one blank counts as empty. The refusal comes before the opener, so this
    // call adds no link below.
    EXPECT_EQ(f.call("support_mail", R"({"oggetto":"Prova","descrizione":" ","allega":true})"),
              err("Scrivi l'oggetto e la descrizione del problema"));
    const std::string link = "open-url mailto:assistenza@lunaverde.it?subject=%5BSolvani%5D%20Prova&body=Non%20sento";
    // Two links for three calls: the second was handed over too, although the opener reported an
    // error.
    EXPECT_EQ(f.desktop.taken(), (std::vector<std::string>{link, link}));
}

}  // namespace
}  // namespace solvani
