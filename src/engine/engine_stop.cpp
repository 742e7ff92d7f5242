/*
 * Ends a running engine and reads the end of its log. engine_stop takes the process out of the
 * Engine and polls it, while engine_log_tail needs only the engine folder.
 */
#include "engine/engine_stop.hpp"

#include <thread>

#include "engine/engine_commands.hpp"
#include "platform/atomic_file.hpp"
#include "text/utf8.hpp"

namespace solvani {

namespace {

using namespace std::chrono_literals;

constexpr auto kExitPoll = 50ms;
constexpr std::size_t kLogTail = 20000;

}  // namespace

// The reply to "quit" is ignored, since the process is awaited, and killed if need be, either way.
void engine_stop(Engine& engine, std::chrono::milliseconds exit_wait) {
    (void)engine_request(engine, "quit", std::nullopt, engine_quit_timeout);
    std::optional<Process> process = engine.take_process();
    if (!process) return;
    const auto until = std::chrono::steady_clock::now() + exit_wait;
    for (;;) {
        auto ended = process->try_wait();
        if (ended && *ended) return;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kExitPoll);
    }
    (void)process->kill();
    (void)process->wait();
}

std::string engine_log_tail(const std::filesystem::path& engine_folder) {
    auto text = read_file(engine_folder / "engine.log");
    if (!text || !is_valid_utf8(*text)) return {};
    // With 20,500 bytes the start is 500; the loop then skips continuation bytes, at most three in
    // valid UTF-8.
    std::size_t start = text->size() > kLogTail ? text->size() - kLogTail : 0;
    while (start < text->size() && (static_cast<unsigned char>((*text)[start]) & 0xC0) == 0x80) ++start;
    return text->substr(start);
}

}  // namespace solvani
