// solvani-headless: the back end without a window, driven by JSON lines.
//
//   solvani-headless --data DIR [--credentials memory|system] [--resources DIR]
//                    [--dialog-lines on|off] [--test-ca PEM]
//                    [--portal-timeout MS] [--refresh-loop FIRST_MS,PERIOD_MS]
//                    [--powershell PATH] [--outlook-deadline SECONDS]
//                    [--desktop-delay-ms N] [--clock UNIX_SECS]
//
// --test-ca makes the certificates of that PEM file the only trust anchors of
// the portal and help-desk exchanges (tests run a local TLS portal signed by a
// CA of their own); without it the host trusts what the program trusts.
// --portal-timeout sets the time-out of every portal exchange, the
// deactivation notice's and the help desk's included; --refresh-loop the provisioning loop's wait
// after start-up and its period (tests only; the program waits 5 s and 60 s).
// --powershell and --outlook-deadline set the program the Outlook export
// starts in place of Windows PowerShell and its deadline (tests only).
// --desktop-delay-ms plays a slow desktop: each window request and each event
// to the page takes N ms on the desktop's own window thread.
// --clock stops the program's date and time at those Unix seconds, so that a
// test knows the dates the program writes (tests only).
//
// In:  {"id":1,"cmd":"name","args":{...}}      a page command
//      {"id":2,"harness":"dialog","answer":"/path"|null}
//      {"id":3,"harness":"second-launch","args":["tel:..."]}
//      {"id":4,"harness":"credential","user":"...","secret":"..."}
//      {"id":5,"harness":"quit"}                  (end of input does the same)
// "credential" stores a secret under the program's credential service, as
// the program itself would have (the device token of an activated PC).
// Out: {"id":1,"ok":<reply>} or {"id":1,"err":<error>}, the reply embedded
//      exactly as the program wrote it; {"event":...,"payload":...} for each
//      event to the page; {"desktop":...} for each request to the desktop,
//      with --dialog-lines on also {"desktop":"dialog",...} before each dialog.

#include <charconv>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "account/account_store.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/dial_links.hpp"
#include "app/dispatcher.hpp"
#include "app/engine_supervisor.hpp"
#include "app/provisioning_commands.hpp"
#include "contacts/classic_export.hpp"
#include "headless_desktop.hpp"
#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"
#include "line_writer.hpp"
#include "platform/credential_store.hpp"
#include "platform/describe_error.hpp"
#include "platform/path_utf8.hpp"
#include "platform/process.hpp"
#include "platform/program_arguments.hpp"
#include "platform/standard_streams.hpp"
#include "platform/trust_anchors.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {
namespace {

struct Options {
    std::filesystem::path data;
    bool system_credentials = false;
    std::filesystem::path resources;
    bool dialog_lines = false;
    std::optional<std::filesystem::path> test_ca;
    PortalTimeouts portal_timeouts;
    RefreshLoopTiming refresh_loop;
    ClassicExportSetup classic_export;
    std::chrono::milliseconds desktop_delay{0};
    std::optional<std::uint64_t> clock;
};

// A whole number of milliseconds, 0 or more.
std::optional<std::chrono::milliseconds> parse_millis(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

// A positive whole number of seconds.
std::optional<std::chrono::seconds> parse_seconds(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return std::chrono::seconds(value);
}

std::optional<Options> parse_options(const std::vector<std::string>& args) {
    Options o;
    bool have_data = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string_view value = args[++i];
        if (arg == "--data") {
            o.data = path_from_utf8(value);
            have_data = true;
        } else if (arg == "--credentials") {
            if (value != "memory" && value != "system") return std::nullopt;
            o.system_credentials = value == "system";
        } else if (arg == "--resources") {
            o.resources = path_from_utf8(value);
        } else if (arg == "--dialog-lines") {
            if (value != "on" && value != "off") return std::nullopt;
            o.dialog_lines = value == "on";
        } else if (arg == "--test-ca") {
            o.test_ca = path_from_utf8(value);
        } else if (arg == "--portal-timeout") {
            const auto ms = parse_millis(value);
            if (!ms || ms->count() == 0) return std::nullopt;
            o.portal_timeouts = PortalTimeouts{.request = *ms, .notice = *ms, .helpdesk = *ms};
        } else if (arg == "--refresh-loop") {
            const auto comma = value.find(',');
            if (comma == std::string_view::npos) return std::nullopt;
            const auto first = parse_millis(value.substr(0, comma));
            const auto period = parse_millis(value.substr(comma + 1));
            if (!first || !period || period->count() == 0) return std::nullopt;
            o.refresh_loop = RefreshLoopTiming{.first_wait = *first, .period = *period};
        } else if (arg == "--powershell") {
            if (value.empty()) return std::nullopt;
            o.classic_export.program = path_from_utf8(value);
        } else if (arg == "--outlook-deadline") {
            const auto seconds = parse_seconds(value);
            if (!seconds) return std::nullopt;
            o.classic_export.deadline = *seconds;
        } else if (arg == "--desktop-delay-ms") {
            unsigned ms = 0;
            const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (err != std::errc() || end != value.data() + value.size() || ms > 60000) return std::nullopt;
            o.desktop_delay = std::chrono::milliseconds(ms);
        } else if (arg == "--clock") {
            std::uint64_t secs = 0;
            const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), secs);
            if (err != std::errc() || end != value.data() + value.size()) return std::nullopt;
            o.clock = secs;
        } else {
            return std::nullopt;
        }
    }
    if (!have_data || o.data.empty()) return std::nullopt;
    if (o.resources.empty()) {
        auto exe = current_executable_path();
        std::error_code ec;
        o.resources = exe ? exe->parent_path() : std::filesystem::current_path(ec);
    }
    return o;
}

// The JSON text of the request's "id" exactly as it was sent (the last one
// when repeated), so that any number comes back unchanged; "null" without one.
std::string id_text(std::string_view line) {
    JsonTextReader reader(line);
    std::string id = "null";
    if (!reader.begin_object()) return id;
    for (bool first = true;; first = false) {
        auto key = reader.next_key(first);
        if (!key || !*key) return id;
        if (!reader.peek_type()) return id;
        const std::size_t start = reader.mark().offset;
        if (!reader.skip_value()) return id;
        if (**key == "id") id = std::string(line.substr(start, reader.mark().offset - start));
    }
}

std::string answer_line(const std::string& id_json, bool ok, const std::string& json) {
    return R"({"id":)" + id_json + (ok ? R"(,"ok":)" : R"(,"err":)") + json + "}";
}

std::string error_json(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// What the host does beyond the page's commands; filled at start-up by the
// parts of the back end that serve it.
struct HostHooks {
    std::function<void(std::vector<std::string>)> second_launch;
};

// The back end's own threads, started once the state is registered and
// before the first line is read: this is where the engine start (the engine
// executable from SOLVANI_BARESIP), the provisioning loop and the handling of
// a second launch's dial links are started and hooked up.
void start_back_end(App& app, HostHooks& hooks, const RefreshLoopTiming& refresh_loop) {
    hooks.second_launch = [&app](std::vector<std::string> args) { on_second_instance(app, args); };
    if (auto started = begin_engine_start(app); !started) {
        std::fprintf(stderr, "solvani-headless: engine start: %s\n", started.error().c_str());
    }
    if (auto started = begin_provisioning_loop(app, refresh_loop); !started) {
        std::fprintf(stderr, "solvani-headless: provisioning loop: %s\n", started.error().c_str());
    }
}

class Host {
public:
    Host(App& app, HeadlessDesktop& desktop, LineWriter& out, HostHooks& hooks)
        : app_(app), desktop_(desktop), out_(out), hooks_(hooks) {}

    // False once the host must quit.
    bool handle_line(std::string_view line) {
        auto parsed = parse_json_value(line);
        if (!parsed || !parsed->is_object()) {
            out_.post(answer_line("null", false,
                                  error_json(parsed ? "a line must be a JSON object"
                                                    : "unreadable line: " + parsed.error().message)));
            return true;
        }
        JsonValue& msg = *parsed;
        const std::string id = id_text(line);
        if (msg.contains("cmd")) {
            if (!msg["cmd"].is_string()) {
                out_.post(answer_line(id, false, error_json("\"cmd\" must be a string")));
                return true;
            }
            JsonValue args = msg.contains("args") ? std::move(msg["args"]) : JsonValue::object();
            ReplyChannel reply([out = &out_, id](bool ok, std::string json) { out->post(answer_line(id, ok, json)); });
            dispatch_call(app_, CommandCall{msg["cmd"].get<std::string>(), std::move(args), std::move(reply)});
            return true;
        }
        if (msg.contains("harness") && msg["harness"].is_string()) {
            return harness(id, msg["harness"].get<std::string>(), msg);
        }
        out_.post(answer_line(id, false, error_json("a line needs \"cmd\" or \"harness\"")));
        return true;
    }

    // Lets every synchronous command before it answer, replies to the quit
    // request (none at the end of input), then runs the exit path: the engine
    // is stopped (an engine start still under way stops its own), and every
    // thread of the back end is joined.
    void quit(const std::optional<std::string>& id) {
        std::promise<void> drained;
        auto done = drained.get_future();
        if (app_.post_command([&] { drained.set_value(); })) done.wait();
        if (id) out_.post(answer_line(*id, true, "null"));
        app_.shutdown();
        desktop_.close_page();
    }

private:
    bool harness(const std::string& id, const std::string& what, const JsonValue& msg) {
        if (what == "quit") {
            quit(id);
            return false;
        }
        if (what == "dialog") {
            const auto it = msg.find("answer");
            if (it == msg.end() || !(it->is_string() || it->is_null())) {
                out_.post(answer_line(id, false, error_json("dialog needs \"answer\": a path or null")));
                return true;
            }
            desktop_.queue_dialog_answer(it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt);
            out_.post(answer_line(id, true, "null"));
            return true;
        }
        if (what == "second-launch") {
            const auto it = msg.find("args");
            std::vector<std::string> args;
            bool readable = it != msg.end() && it->is_array();
            if (readable) {
                for (const auto& a : *it) {
                    if (!a.is_string()) readable = false; else args.push_back(a.get<std::string>());
                }
            }
            if (!readable) {
                out_.post(answer_line(id, false, error_json("second-launch needs \"args\": a list of texts")));
                return true;
            }
            if (!hooks_.second_launch) {
                out_.post(answer_line(id, false, error_json("second-launch is not handled by this build")));
                return true;
            }
            hooks_.second_launch(std::move(args));
            out_.post(answer_line(id, true, "null"));
            return true;
        }
        if (what == "credential") {
            const auto user = msg.find("user");
            const auto secret = msg.find("secret");
            if (user == msg.end() || !user->is_string() || secret == msg.end() || !secret->is_string()) {
                out_.post(answer_line(id, false, error_json("credential needs \"user\" and \"secret\": texts")));
                return true;
            }
            auto entry =
                CredentialEntry::create(app_.credentials(), std::string(credential_service), user->get<std::string>());
            auto stored = entry ? entry->set_password(secret->get_ref<const std::string&>())
                                : std::expected<void, CredentialError>(std::unexpected(entry.error()));
            out_.post(stored ? answer_line(id, true, "null") : answer_line(id, false, error_json(stored.error().description)));
            return true;
        }
        out_.post(answer_line(id, false, error_json("unknown harness request " + what)));
        return true;
    }

    App& app_;
    HeadlessDesktop& desktop_;
    LineWriter& out_;
    HostHooks& hooks_;
};

struct Backend {
    Backend(const Options& options, std::optional<TrustAnchors> anchors)
        : desktop(out, options.desktop_delay),
          credentials(options.system_credentials ? make_system_credential_store() : make_memory_credential_store()),
          app(desktop, *credentials, options.resources, std::move(anchors), options.classic_export,
              options.portal_timeouts) {
        desktop.set_dialog_lines(options.dialog_lines);
    }
    LineWriter out;
    HeadlessDesktop desktop;
    std::unique_ptr<CredentialStore> credentials;
    App app;
};

int run(const Options& options) {
    std::optional<TrustAnchors> anchors;
    if (options.test_ca) {
        auto test_ca = trust_anchors_from_file(*options.test_ca);
        if (!test_ca) {
            const std::string why = test_ca.error() == std::errc::invalid_argument ? "no certificate in the file"
                                                                                    : describe_error(test_ca.error());
            std::fprintf(stderr, "solvani-headless: --test-ca %s: %s\n", path_utf8(*options.test_ca).c_str(),
                         why.c_str());
            return 2;
        }
        anchors = std::move(*test_ca);
    }
    std::error_code ec;
    std::filesystem::create_directories(options.data, ec);
    if (ec) {
        std::fprintf(stderr, "solvani-headless: cannot create %s: %s\n", path_utf8(options.data).c_str(),
                     ec.message().c_str());
        return 1;
    }
    Backend backend{options, std::move(anchors)};
    App& app = backend.app;
    app.manage(app_state_new(options.data));
    if (options.clock) app.telephony().clock = [secs = *options.clock] { return secs; };
    HostHooks hooks;
    start_back_end(app, hooks, options.refresh_loop);
    Host host(app, backend.desktop, backend.out, hooks);
    std::string line;
    bool running = true;
    while (running && std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        running = host.handle_line(line);
    }
    if (running) host.quit(std::nullopt);
    backend.out.close();
    return 0;
}

}  // namespace
}  // namespace solvani

int main(int argc, char** argv) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    solvani::use_binary_standard_streams();
    auto options = solvani::parse_options(solvani::program_arguments(argc, argv));
    if (!options) {
        std::fputs("usage: solvani-headless --data DIR [--credentials memory|system] [--resources DIR] "
                   "[--dialog-lines on|off] [--test-ca PEM] [--portal-timeout MS] "
                   "[--refresh-loop FIRST_MS,PERIOD_MS] [--powershell PATH] [--outlook-deadline SECONDS] "
                   "[--desktop-delay-ms N] [--clock UNIX_SECS]\n",
                   stderr);
        return 2;
    }
    return solvani::run(*options);
}
