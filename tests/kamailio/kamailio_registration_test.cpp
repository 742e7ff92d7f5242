// A real engine's registrations at a real kamailio when they go wrong: a
// mistyped password must not flood the registrar.

#include "kamailio/kamailio_fixture.hpp"
#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// The REGISTERs kamailio has received so far (its script logs each request).
std::size_t registers_at(const Kamailio& k) {
    const std::string log = k.log();
    std::size_t n = 0;
    for (auto at = log.find("request REGISTER "); at != std::string::npos; at = log.find("request REGISTER ", at + 1)) {
        ++n;
    }
    return n;
}

TEST(KamailioRegistrationTest, AMistypedPasswordIsTriedOnceAndNotAgain) {
    TempDir dir;
    Kamailio kamailio(dir.path() / "kamailio", {{"alice", "alice-s3gret0"}});
    ASSERT_TRUE(kamailio.started());
    RealEngine engine(dir.path() / "engine");
    ASSERT_TRUE(engine.started());
    engine.add_account(kamailio.aor("alice"), "alice-segreto", 600);
    auto failed = engine.wait_call_event("REGISTER_FAIL", {}, 15s);
    ASSERT_TRUE(failed) << engine.log();
    EXPECT_EQ(failed->value("param", ""), "401 Unauthorized") << failed->dump();
    // A minute is past any back-off of a failure that is not a refusal, and
    // well inside the registration interval: nothing more may come.
    EXPECT_FALSE(eventually([&] { return registers_at(kamailio) > 2; }, 60s)) << kamailio.log();
    EXPECT_LE(registers_at(kamailio), 2U);
    EXPECT_GE(registers_at(kamailio), 1U) << kamailio.log();
    EXPECT_EQ(kamailio.contacts(), 0U) << kamailio.rpc("ul.dump").value_or("");
    const auto events = engine.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const JsonValue& e) { return e.value("type", "") == "REGISTER_FAIL"; }),
              1);
}

}  // namespace
}  // namespace solvani
