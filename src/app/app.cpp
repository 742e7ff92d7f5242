#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app_state.hpp"

namespace solvani {

App::App(Desktop& desktop, CredentialStore& credentials, std::filesystem::path resource_dir,
         ClassicExportSetup classic_export)
    : desktop_(desktop),
      credentials_(credentials),
      resource_dir_(std::move(resource_dir)),
      classic_export_(std::move(classic_export)) {}

App::~App() { shutdown(); }

void App::manage(std::unique_ptr<AppState> state) {
    if (state_) {
        std::fputs("solvani: application state registered twice\n", stderr);
        std::abort();
    }
    state_ = std::move(state);
    state_ptr_.store(state_.get(), std::memory_order_release);
}

AppState& App::state() const {
    AppState* s = try_state();
    if (s == nullptr) {
        std::fputs("solvani: application state used before it was registered\n", stderr);
        std::abort();
    }
    return *s;
}

void App::shutdown() {
    commands_.stop();
    workers_.stop();
}

}  // namespace solvani
