/*
 * Holds the application state and the telephony and portal contexts built from it, and winds them
 * down at exit. manage must run once before state, telephony or portal is used, as these abort the
 * process otherwise. It builds both contexts first and publishes the state pointer last. shutdown,
 * which the destructor also runs, signals the stop token, stops the engine, then the command and
 * worker queues, and finally joins the threads.
 */
#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app_state.hpp"
#include "portal/portal_context.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

App::App(Desktop& desktop, CredentialStore& credentials, std::filesystem::path resource_dir,
         std::optional<TrustAnchors> anchors, ClassicExportSetup classic_export, PortalTimeouts portal_timeouts)
    : desktop_(desktop),
      credentials_(credentials),
      resource_dir_(std::move(resource_dir)),
      trust_anchors_(anchors ? std::move(*anchors) : product_trust_anchors(resource_dir_)),
      classic_export_(std::move(classic_export)),
      portal_timeouts_(portal_timeouts) {}

App::~App() { shutdown(); }

void App::manage(std::unique_ptr<AppState> state) {
    // A second state would replace the one the existing contexts were built from, so the process
    // ends instead.
    if (state_) {
        std::fputs("solvani: application state registered twice\n", stderr);
        std::abort();
    }
    state_ = std::move(state);
    AppState& s = *state_;
    telephony_ = std::make_unique<TelephonyContext>(TelephonyContext{
        .data_dir = s.data_dir,
        .resource_dir = resource_dir_,
        .accounts = accounts_file(s),
        .credentials = credentials_,
        .engine = s.engine,
        .engine_status = s.engine_status,
        .registrations = s.registrations,
        .call_accounts = s.call_accounts,
        .redials = s.redials,
        .ext_watch = s.ext_watch,
        .watch_sync_lock = s.watch_sync_lock,
        .contacts = s.contacts,
        .history = s.history,
        .forward = s.forward,
        .audio = s.audio,
        .moh_install_lock = s.moh_install_lock,
        .key_panel = s.key_panel,
        .window_prefs = s.window_prefs,
        .host = telephony_host_,
        .threads = threads_,
    });
    portal_ = std::make_unique<PortalContext>(PortalContext{
        .telephony = *telephony_,
        .provisioning_lock = s.provisioning_lock,
        .link = PortalLink{.anchors = trust_anchors_,
                           .timeout = portal_timeouts_.request,
                           .notice_timeout = portal_timeouts_.notice,
                           .stop = exit_.get_token()},
        .host = portal_host_,
    });
    // The release store comes last, so a thread that reads the pointer with acquire also sees both
    // finished contexts.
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

TelephonyContext& App::telephony() const {
    (void)state();  // registered together
    return *telephony_;
}

PortalContext& App::portal() const {
    (void)state();
    return *portal_;
}

void App::shutdown() {
    // The portal link carries this token, so its requests learn of the exit before the waiting
    // below begins.
    exit_.request_stop();
    // Without a registered state there is no engine to stop, and state() would abort.
    if (try_state() != nullptr) stop_engine_for_exit(*this);
    commands_.stop();
    workers_.stop();
    // The engines are stopped, so their readers end; nothing else may start.
    threads_.close_and_join();
}

}  // namespace solvani
