#pragma once

#include <filesystem>

#include "app_fixture.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// An application over a data folder prepared by `prepare` before the state is built.
struct BackupApp : AppFixture {
    template <class Prepare>
    explicit BackupApp(Prepare prepare) : AppFixture(false) {
        prepare(dir.path());
        app.manage(app_state_new(dir.path()));
    }
    BackupApp() : BackupApp([](const std::filesystem::path&) {}) {}
    TelephonyContext& ctx() { return app.telephony(); }
    std::filesystem::path data() const { return dir.path(); }
};

}  // namespace solvani
