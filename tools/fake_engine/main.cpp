// solvani-fake-engine: a stand-in for the SIP engine process. It is started
// exactly as the real engine is, speaks the same control protocol with the
// same rules, and simulates registrations, calls and extension states.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/path_utf8.hpp"
#include "platform/process.hpp"
#include "platform/program_arguments.hpp"
#include "platform/standard_streams.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "simulator.hpp"

namespace fe = solvani::fake_engine;

namespace {

// Prints the formatted message to stderr and returns 2, so main can report and leave in one
// `return fail(...)`. The value differs from the 1 that main returns for a scenario with
// exit_at_once.
template <class... Args>
int fail(fmt::format_string<Args...> f, Args&&... args) {
    std::fputs(fmt::format("fake-engine: {}\n", fmt::format(f, std::forward<Args>(args)...)).c_str(), stderr);
    return 2;
}

// Splits each line at its first tab or space and skips the further blanks before the value: "key
// \t a b" gives "key" and "a b". Blanks inside or after the value stay. Empty lines, lines
// starting with '#' and lines without a separator are left out, so a key standing alone counts as
// absent.
std::map<std::string, std::string> read_config(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + at, nl - at);
        // For a last line without a newline, nl is the text's size, so this moves past the end and
        // stops the loop.
        at = nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto sep = line.find_first_of("\t ");
        if (line.empty() || line.front() == '#' || sep == std::string_view::npos) continue;
        auto value = line.substr(sep + 1);
        while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.remove_prefix(1);
        out.emplace(std::string(line.substr(0, sep)), std::string(value));  // first line of a key wins
    }
    return out;
}

// Accepts the text only when the number fills it: "250" passes, "250ms" does not. In the second
// case `out` already holds 250 although the result is false, so a caller must not use it after a
// failure.
template <class T>
bool parse_number(std::string_view s, T& out) {
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && err == std::errc() && end == s.data() + s.size();
}

// Returns the account lines in file order, without blank lines and '#' comments. A file that
// cannot be read gives an empty list and no error, so a run without accounts is allowed, whereas
// main refuses to go on without a config.
std::vector<std::string> read_accounts(const std::filesystem::path& file) {
    std::vector<std::string> out;
    auto text = solvani::read_file(file);
    if (!text) return out;
    std::size_t at = 0;
    while (at < text->size()) {
        auto nl = text->find('\n', at);
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() != '#') out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t parent = fe::parent_process_id();
    fe::ignore_broken_pipe();
    solvani::use_binary_standard_streams();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::vector<std::string> args = solvani::program_arguments(argc, argv);
    std::string folder, agent, sounds;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An option given last without its value matches none of the value branches and ends in
        // the unrecognised-argument error.
        const bool has_value = i + 1 < args.size();
        if (arg == "-f" && has_value) folder = args[++i];
        else if (arg == "-a" && has_value) agent = args[++i];
        else if (arg == "-p" && has_value) sounds = args[++i];
        else if (arg == "-c") continue;
        else return fail("argomento non riconosciuto: {} (uso: -f <cartella> -c -a <agente> [-p <suoni>])", arg);
    }
    if (folder.empty() || agent.empty()) return fail("uso: -f <cartella> -c -a <agente> [-p <suoni>]");

    const char* key_env = std::getenv("SOLVANI_CTRL_KEY");
    fe::ServerOptions opt;
    opt.parent = parent;
    opt.folder = solvani::path_from_utf8(folder);
    opt.key = key_env != nullptr ? key_env : "";
    // opt.key holds its own copy by now; key_env points into the environment and must not be used
    // after this call.
    fe::remove_environment_variable("SOLVANI_CTRL_KEY");
    // A variable that is unset and one that is set but empty are refused alike.
    if (opt.key.empty()) return fail("SOLVANI_CTRL_KEY mancante");

    // Written before the scenario and config are read, so the pid file exists even when one of the
    // later checks ends the run.
    if (auto pid = solvani::write_file_atomic(opt.folder / "fake-engine.pid", fmt::format("{}\n", ::getpid())); !pid) {
        return fail("impossibile scrivere il file pid: {}", solvani::describe_error(pid.error()));
    }

    fe::Scenario scenario = fe::default_scenario();
    // A variable that is set but empty counts as unset and leaves the default scenario in place.
    if (auto file = solvani::environment_path("FAKE_ENGINE_SCENARIO"); file && !file->empty()) {
        auto loaded = fe::load_scenario(*file);
        if (!loaded) return fail("scenario non valido: {}", loaded.error());
        scenario = std::move(*loaded);
    }

    auto config_text = solvani::read_file(opt.folder / "config");
    if (!config_text) return fail("config non leggibile: {}", solvani::describe_error(config_text.error()));
    const auto config = read_config(*config_text);
    const auto listen = config.find("solvani_listen");
    if (listen == config.end()) return fail("solvani_listen mancante in config");
    // parse_listen is given `opt` to fill and `why` for the reason that goes into the refusal
    // message.
    if (std::string why; !fe::parse_listen(listen->second, opt, why)) {
        return fail("indirizzo di ascolto rifiutato ({}): {}", listen->second, why);
    }
    // Without this key the timeout keeps the default of ServerOptions; a malformed value ends the
    // run, unlike a malformed volume below.
    if (auto t = config.find("solvani_auth_timeout"); t != config.end()) {
        std::uint32_t ms = 0;
        if (!parse_number(std::string_view(t->second), ms)) return fail("solvani_auth_timeout non valido: {}", t->second);
        opt.auth_timeout = std::chrono::milliseconds(ms);
    }
    std::uint32_t volume = 100;
    // A bad volume is not fatal. It has to be set back to 100 because parse_number may have stored
    // a leading part: "80%" fails but leaves 80 behind.
    if (auto v = config.find("lvaec_volume"); v != config.end() && !parse_number(std::string_view(v->second), volume)) {
        volume = 100;
    }

    std::fputs(fmt::format("fake-engine: avvio (agente {}, cartella {}{})\n", agent, folder,
                           sounds.empty() ? std::string() : ", suoni " + sounds)
                   .c_str(),
               stdout);
    // Tested only after the arguments, key and config have passed, so a broken config still gives
    // exit code 2 and not the 1 of this scenario.
    if (scenario.exit_at_once) {
        std::fputs("fake-engine: scenario: uscita immediata\n", stdout);
        return 1;
    }
    for (const auto& line : scenario.device_lines) std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);

    // The simulator and the server work from the same scenario, and the server drives this
    // simulator until run_server returns the exit code of the process.
    fe::Simulator sim(scenario, opt.folder, volume, read_accounts(opt.folder / "accounts"));
    const int code = fe::run_server(opt, scenario, sim);
    std::fputs(fmt::format("fake-engine: fine (codice {})\n", code).c_str(), stdout);
    return code;
}
