#include "contacts/classic_export.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "contacts/classic_messages.hpp"
#include "contacts/classic_result.hpp"
#include "contacts/outlook_items.hpp"
#include "contacts/outlook_script.hpp"
#include "platform/describe_error.hpp"
#include "platform/powershell_path.hpp"
#include "platform/process.hpp"
#include "text/base64.hpp"
#include "text/text_decoding.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto poll_interval = std::chrono::milliseconds(200);

void append_utf16le_unit(std::string& out, std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

OutlookError io_error(const std::error_code& ec) { return OutlookError::io(describe_error(ec)); }

// One pipe read to its end on a thread of its own; a reader that fails
// leaves its buffer empty.
class PipeReader {
public:
    explicit PipeReader(OutputPipe& pipe)
        : thread_([this, &pipe] {
              try {
                  bytes_ = read_pipe_to_end(pipe);
              } catch (...) {
                  bytes_.clear();
              }
          }) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { join(); }

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] std::string take() {
        join();
        return std::move(bytes_);
    }

private:
    std::string bytes_;
    std::thread thread_;
};

// Stops the child for good; failures are ignored, there is nothing left to try.
void stop_child(Process& process) {
    (void)process.kill();
    (void)process.wait();
}

}  // namespace

std::string powershell_encoded_command(std::string_view script) {
    std::string utf16;
    utf16.reserve(script.size() * 2);
    for (std::size_t pos = 0; pos < script.size();) {
        const char32_t c = utf8_next(script, pos);
        if (c >= 0x10000) {
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            append_utf16le_unit(utf16, 0xD800 + (v >> 10));
            append_utf16le_unit(utf16, 0xDC00 + (v & 0x3FF));
        } else {
            append_utf16le_unit(utf16, static_cast<std::uint32_t>(c));
        }
    }
    return base64_encode(utf16);
}

std::expected<std::vector<Contact>, OutlookError> run_classic_export(const ClassicExportSetup& setup) {
    ProcessSpec spec;
    if (setup.program.empty()) {
        auto system = system_powershell_path();
        if (!system) return std::unexpected(io_error(system.error()));
        spec.program = std::move(*system);
    } else {
        spec.program = setup.program;
    }
    // Constant text only: anything the script ever needs from us goes inside
    // the script as data, never onto this command line.
    spec.args = {"-NoProfile",  "-NonInteractive", "-ExecutionPolicy", "Bypass",
                 "-OutputFormat", "Text",          "-EncodedCommand",  powershell_encoded_command(classic_export_script())};
    auto child = spawn_piped_process(spec);
    if (!child) return std::unexpected(io_error(child.error()));

    // Both streams are drained at once, so a full pipe never stops PowerShell.
    std::optional<PipeReader> out_reader;
    std::optional<PipeReader> err_reader;
    try {
        out_reader.emplace(child->out);
        err_reader.emplace(child->err);
    } catch (const std::system_error& e) {
        // Without its readers the child could block on a full pipe: stop it,
        // then the reader that did start ends at the end of its stream.
        stop_child(child->process);
        return std::unexpected(io_error(e.code()));
    }

    const auto deadline = Clock::now() + setup.deadline;
    bool timed_out = false;
    for (;;) {
        auto ended = child->process.try_wait();
        if (!ended) {
            // The state cannot be asked: the child is stopped and both readers
            // joined before the error goes back, so nothing outlives the call.
            stop_child(child->process);
            out_reader->join();
            err_reader->join();
            return std::unexpected(io_error(ended.error()));
        }
        if (*ended) break;
        if (Clock::now() > deadline) {
            stop_child(child->process);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    const std::string output = decode_utf8_lossy(out_reader->take());
    const std::string errors = decode_utf8_lossy(err_reader->take());

    if (timed_out) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(setup.deadline).count();
        return std::unexpected(OutlookError::message(
            classic_timeout_message(last_classic_stage(errors), static_cast<std::uint64_t>(minutes))));
    }

    std::string_view prepared = trim_white_space(output);
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (prepared.starts_with(bom)) prepared.remove_prefix(bom.size());
    auto result = classic_result_from_json(prepared);
    if (!result) {
        return std::unexpected(classic_error_message("", "", classic_error_stream_detail(errors, prepared)));
    }
    if (!result->failed.empty()) {
        std::string line = "Outlook classico: cartelle non lette: ";
        for (std::size_t i = 0; i < result->failed.size(); ++i) {
            if (i > 0) line += ", ";
            line += result->failed[i];
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (!result->ok) return std::unexpected(classic_error_message(result->code, result->hresult, result->message));
    return classic_items_to_contacts(result->contacts);
}

}  // namespace solvani
