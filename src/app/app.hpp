#pragma once

// The application handle: what a command body, an event emitter or a
// back-end thread holds to reach the one application state, the desktop,
// the credential store, the resource folder, the trust anchors of the
// service's HTTPS exchanges, the telephony layer's and the provisioning
// client's contexts and the threads that run commands and short-lived work.
//
// Owned here and joined by shutdown(): the command thread, the worker pool
// and every short-lived thread (threads()), the engine's readers included.
// Nothing the handle holds is global: two App objects share nothing.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/app_portal_host.hpp"
#include "app/app_telephony_host.hpp"
#include "app/engine_supervisor.hpp"
#include "app/task_threads.hpp"
#include "contacts/classic_export.hpp"
#include "platform/owned_threads.hpp"
#include "platform/trust_anchors.hpp"
#include "portal/portal_requests.hpp"

namespace solvani {

struct AppState;
struct PortalContext;
struct TelephonyContext;
class CredentialStore;
class Desktop;

class App {
public:
    // The desktop and the credential store outlive the handle. Without
    // `anchors` the portal and the help desk trust the product's own anchors
    // (product_trust_anchors of the resource folder). The Outlook export runs
    // the system's PowerShell with its own deadline, and portal requests have
    // their own time-outs, unless a test host says otherwise.
    App(Desktop& desktop, CredentialStore& credentials, std::filesystem::path resource_dir,
        std::optional<TrustAnchors> anchors = std::nullopt, ClassicExportSetup classic_export = {},
        PortalTimeouts portal_timeouts = {});
    // Shuts down; must run outside the handle's own threads.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Registers the one application state and builds the telephony layer's
    // and the provisioning client's contexts over it; called once by the start-up step before any command
    // or back-end thread can run.
    void manage(std::unique_ptr<AppState> state);
    // Null until `manage` has run.
    [[nodiscard]] AppState* try_state() const { return state_ptr_.load(std::memory_order_acquire); }
    // The registered state; asking before registration stops the process.
    [[nodiscard]] AppState& state() const;
    // The telephony layer's view of the application (telephony_context.hpp);
    // asking before registration stops the process.
    [[nodiscard]] TelephonyContext& telephony() const;
    // The provisioning client's view (portal_context.hpp); likewise.
    [[nodiscard]] PortalContext& portal() const;

    [[nodiscard]] Desktop& desktop() const { return desktop_; }
    [[nodiscard]] CredentialStore& credentials() const { return credentials_; }
    [[nodiscard]] const std::filesystem::path& resource_dir() const { return resource_dir_; }
    [[nodiscard]] const TrustAnchors& trust_anchors() const { return trust_anchors_; }
    [[nodiscard]] const ClassicExportSetup& classic_export() const { return classic_export_; }
    [[nodiscard]] const PortalTimeouts& portal_timeouts() const { return portal_timeouts_; }

    // The synchronous commands' thread and the asynchronous commands' pool.
    // Refused once shut down (the task is dropped unrun).
    PostResult post_command(Task task) { return commands_.post(std::move(task)); }
    PostResult post_task(Task task) { return workers_.post(std::move(task)); }

    // The owner of every short-lived thread (engine starts and readers, and
    // the telephony and service layers' threads).
    [[nodiscard]] OwnedThreads& threads() { return threads_; }
    // The engine's start, restart and exit (engine_supervisor.hpp).
    [[nodiscard]] EngineSupervisor& engine_supervisor() { return engine_supervisor_; }
    // Requested as the exit path begins: the long-lived back-end loops (the
    // provisioning refresh) end at it.
    [[nodiscard]] std::stop_token exit_token() const { return exit_.get_token(); }

    // The exit path, bounded in time: stops the engine and the starts under
    // way (stop_engine_for_exit), runs the queued commands and lets running
    // tasks finish, then joins every thread. Idempotent.
    void shutdown();

private:
    Desktop& desktop_;
    CredentialStore& credentials_;
    std::filesystem::path resource_dir_;
    TrustAnchors trust_anchors_;
    ClassicExportSetup classic_export_;
    PortalTimeouts portal_timeouts_;
    std::unique_ptr<AppState> state_;
    std::atomic<AppState*> state_ptr_{nullptr};
    AppTelephonyHost telephony_host_{*this};
    std::unique_ptr<TelephonyContext> telephony_;
    AppPortalHost portal_host_{*this};
    std::unique_ptr<PortalContext> portal_;
    std::stop_source exit_;
    EngineSupervisor engine_supervisor_;
    // Declared after what the threads use, so that they are joined first.
    OwnedThreads threads_;
    CommandThread commands_;
    WorkerPool workers_;
};

[[nodiscard]] inline AppState& state_from_handle(const App& app) { return app.state(); }

}  // namespace solvani
