#pragma once

// The application handle: what a command body, an event emitter or a
// back-end thread holds to reach the one application state, the desktop,
// the credential store, the resource folder and the threads that run
// commands.

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/task_threads.hpp"
#include "contacts/classic_export.hpp"

namespace solvani {

struct AppState;
class CredentialStore;
class Desktop;

class App {
public:
    // The desktop and the credential store outlive the handle. The Outlook
    // export runs the system's PowerShell with its own deadline unless a test
    // host says otherwise.
    App(Desktop& desktop, CredentialStore& credentials, std::filesystem::path resource_dir,
        ClassicExportSetup classic_export = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Registers the one application state; called once by the start-up step
    // before any command or back-end thread can run.
    void manage(std::unique_ptr<AppState> state);
    // Null until `manage` has run.
    [[nodiscard]] AppState* try_state() const { return state_ptr_.load(std::memory_order_acquire); }
    // The registered state; asking before registration stops the process.
    [[nodiscard]] AppState& state() const;

    [[nodiscard]] Desktop& desktop() const { return desktop_; }
    [[nodiscard]] CredentialStore& credentials() const { return credentials_; }
    [[nodiscard]] const std::filesystem::path& resource_dir() const { return resource_dir_; }
    [[nodiscard]] const ClassicExportSetup& classic_export() const { return classic_export_; }

    // The synchronous commands' thread and the asynchronous commands' pool.
    // False once shut down (the task is dropped unrun).
    bool post_command(Task task) { return commands_.post(std::move(task)); }
    bool post_task(Task task) { return workers_.post(std::move(task)); }

    // Runs the queued commands, lets running tasks finish and joins both.
    void shutdown();

private:
    Desktop& desktop_;
    CredentialStore& credentials_;
    std::filesystem::path resource_dir_;
    ClassicExportSetup classic_export_;
    std::unique_ptr<AppState> state_;
    std::atomic<AppState*> state_ptr_{nullptr};
    CommandThread commands_;
    WorkerPool workers_;
};

[[nodiscard]] inline AppState& state_from_handle(const App& app) { return app.state(); }

}  // namespace solvani
