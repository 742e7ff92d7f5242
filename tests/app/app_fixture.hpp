/*
 * Runs commands against an App that works in a temporary folder, with a desktop that logs requests
 * as lines of text. A call parses its JSON arguments, wraps them with a reply channel and hands
 * them to the dispatcher. The reply comes back through a promise, on which the caller waits for up
 * to ten seconds. Tests then compare the reply, as an Answer, and the lines the desktop has
 * logged.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "platform/credential_store.hpp"
#include "test_support/recorded_lines.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {

// A desktop that writes down what it is asked.
class RecordingDesktop final : public Desktop {
public:
    void show_window() override { add("show"); }
    void hide_window() override { add("hide"); }
    void minimize_window() override { add("minimize"); }
    void request_attention(Attention kind) override {
        add(kind == Attention::Critical ? "attention critical" : "attention informational");
    }
    void request_attention_unless_focused(Attention kind) override {
        add(kind == Attention::Critical ? "attention critical unless focused" : "attention informational unless focused");
    }
    void set_always_on_top(bool on_top) override { add(on_top ? "always-on-top true" : "always-on-top false"); }
    // std::to_string writes a double with six decimals, so a width of 320 is logged as "resize
    // 320.000000".
    void resize_window(double width) override { add("resize " + std::to_string(width)); }
    void notify(std::string_view title, std::string_view body) override {
        add("notify " + std::string(title) + " | " + std::string(body));
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        add("open-url " + std::string(url));
        if (opener_error) return std::unexpected(*opener_error);
        return {};
    }
    std::optional<std::filesystem::path> open_file_dialog(const FileDialog&) override { return std::nullopt; }
    std::optional<std::filesystem::path> save_file_dialog(const FileDialog&) override { return std::nullopt; }
    std::expected<void, std::string> deliver_event(std::string_view name, std::string payload) override {
        add("event " + std::string(name) + " " + payload);
        return {};
    }

    std::vector<std::string> taken() { return lines_.taken(); }

    // Set before the calls: what the opener answers instead of success.
    std::optional<std::string> opener_error;

private:
    void add(std::string line) { lines_.add(std::move(line)); }
    RecordedLines lines_;
};

struct Answer {
    bool ok = false;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
};

inline void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "err ") << a.json; }

inline Answer ok(std::string json) { return {true, std::move(json)}; }
// Quotes the text without escaping it, so it fits only messages that hold no quotes, backslashes
// or control characters.
inline Answer err(std::string text) { return {false, "\"" + text + "\""}; }

// A call whose answer can be awaited; the sink counts its invocations.
struct PendingAnswer {
    std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    // Taken from the promise above, so the promise has to stay declared before it: members are
    // initialised in declaration order.
    std::future<Answer> future = promise->get_future();

    ReplyChannel channel() {
        return ReplyChannel([p = promise, n = answers](bool ok, std::string json) {
            // Only the first reply reaches the promise, since a second set_value would throw.
            // Later ones still raise the count, so a test can notice a double answer.
            if (n->fetch_add(1) == 0) p->set_value(Answer{ok, std::move(json)});
        });
    }
    // Can be called once: the inner get() leaves the future without a state. A timeout is recorded
    // as a failure and yields an Answer that is not ok and has empty json.
    Answer get() {
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within 10 s";
            return {};
        }
        return future.get();
    }
};

// An application with a fresh data folder and a recording desktop.
struct AppFixture {
    TempDir dir;
    RecordingDesktop desktop;
    std::unique_ptr<CredentialStore> credentials = make_memory_credential_store();
    // Built from the three members above, so it must stay below them; it is then also destroyed
    // before them.
    App app{desktop, *credentials, dir.path()};

    explicit AppFixture(bool with_state = true) {
        // A derived fixture passes false to fill the folder first and then add the state itself.
        if (with_state) app.manage(app_state_new(dir.path()));
    }

    PendingAnswer send(const CommandSet& commands, std::string name, CallArgs args) {
        PendingAnswer pending;
        dispatch_call(app, CommandCall{std::move(name), std::move(args), pending.channel()}, commands);
        return pending;
    }
    Answer call(const CommandSet& commands, std::string name, std::string_view args_json) {
        auto args = parse_json_value(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        // Arguments that do not parse are recorded as a failure, but the command still runs, with
        // a default JsonValue.
        return send(commands, std::move(name), args ? *args : JsonValue()).get();
    }
    Answer call(std::string name, std::string_view args_json) { return call(wired_commands(), std::move(name), args_json); }
};

}  // namespace solvani
