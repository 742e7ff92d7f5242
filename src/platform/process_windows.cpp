/*
 * Starts child processes on Windows and follows them to their end. Both spawn functions prepare
 * three inheritable standard handles and pass them to one shared routine, which builds the command
 * line and environment block and calls CreateProcessW. The resulting process handle moves into a
 * Process, which kills and reaps a child that is still running when it is destroyed or assigned
 * over. The piped variant also hands back the read ends of two pipes, to be drained with
 * read_pipe_to_end. Two lookups at the end read a path from the environment and find the running
 * executable.
 */
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/process.hpp"

namespace solvani {

namespace {

// Call this straight after the failed function, because later API calls may overwrite the thread's
// error code. In a return statement it is evaluated before the local Handle destructors run
// CloseHandle.
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

std::wstring widen(std::string_view utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures. The length is passed explicitly because a string_view need not
    // end in a null, and so the count holds no terminator either: the two UTF-8 bytes of é give n
    // = 1.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument quoted so that the child's CommandLineToArgvW reads it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // An empty argument must go on to be written as a pair of quotes, otherwise it would vanish
    // from the child's list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Each round takes a run of backslashes and the one character after it, since backslashes are
    // special only in front of a quote.
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // A run of n backslashes before a quote becomes 2n + 1: the pairs read back as n
            // backslashes and the odd one escapes the quote. With n = 0, a"b is written as "a\"b".
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

// Windows ignores case in variable names, so an extra PATH has to replace an inherited Path.
bool same_key(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

// Our environment block with the extra variables added or replaced.
std::wstring environment_block(const ProcessSpec& spec) {
    std::vector<std::pair<std::wstring, std::wstring>> extra;
    for (const auto& [k, v] : spec.extra_env) extra.emplace_back(widen(k), widen(v));
    std::wstring block;
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        // The block is a row of null-terminated strings ended by an empty one, so each step skips
        // the text and its terminator.
        for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring_view entry(p);
            // Entries such as "=C:=C:\\dir" start with '='; their key is not empty.
            const auto eq = entry.find(L'=', 1);
            // For "=C:=C:\dir" the search from index 1 finds the sign at index 3, which makes the
            // key "=C:". Searching from 0 would give an empty key.
            const std::wstring_view key = entry.substr(0, eq);
            bool replaced = false;
            for (const auto& [k, v] : extra) {
                if (same_key(k, key)) replaced = true;
            }
            if (!replaced) {
                block.append(entry);
                block += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(env);
    }
    // The extras are written once here, after the inherited entries of the same name were left out
    // above.
    for (const auto& [k, v] : extra) {
        block += k + L"=" + v;
        block += L'\0';
    }
    // This second null ends the whole block: A=1 and B=2 are laid out as A=1, null, B=2, null,
    // null.
    block += L'\0';
    return block;
}

// Sole owner of a Win32 handle, closed at scope exit. Both null and INVALID_HANDLE_VALUE count as
// empty, because CreateFileW reports failure with the latter and other calls leave null.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    [[nodiscard]] HANDLE get() const { return h_; }
    [[nodiscard]] bool ok() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // Hands the handle to the caller, who must close it; the null left behind keeps the destructor
    // from closing it too.
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_;
};

// Starts the program with these inheritable handles as its standard input,
// output and error; the thread handle is closed, the process handle returned.
std::expected<PROCESS_INFORMATION, std::error_code> spawn_with_handles(const ProcessSpec& spec, HANDLE in,
                                                                       HANDLE out, HANDLE err) {
    // Only these three handles reach the child, whatever else is inheritable.
    HANDLE inherited[3] = {in, out, err};
    // Called without a list, the function fails on purpose and only reports the bytes that one
    // attribute needs.
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return std::unexpected(last_error());
    // Set up only after the list is initialised, and declared after attr_buf so that the list is
    // deleted while its memory still exists.
    struct AttrListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrListGuard() { ::DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};
    // The attribute list keeps a pointer to the inherited array instead of copying it, so the
    // array must outlive the CreateProcessW call.
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                     nullptr)) {
        return std::unexpected(last_error());
    }

    STARTUPINFOEXW si{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; without
    // that pair the handle list would not be honoured.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attrs;

    const std::wstring program = spec.program.wstring();
    std::wstring line;
    // By convention the first item of the command line is the program itself, so the child finds
    // the real arguments from index 1.
    append_quoted(line, program);
    for (const auto& a : spec.args) append_quoted(line, widen(a));
    std::wstring env = environment_block(spec);
    const std::wstring cwd = spec.working_dir.wstring();

    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be TRUE for the handle list to work, and a null directory lets the child start in ours.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
        return std::unexpected(last_error());
    }
    ::CloseHandle(pi.hThread);
    pi.hThread = nullptr;
    return pi;
}

SECURITY_ATTRIBUTES inherit_attributes() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// Gives the child an input that is at its end from the start. On failure this returns
// INVALID_HANDLE_VALUE, which Handle::ok recognises.
HANDLE open_null_input(SECURITY_ATTRIBUTES& inherit) {
    return ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Sends the child's output and error to one file, or to NUL when no file is named. Our copies of
// the three handles close on every return; the child keeps its own.
std::expected<Process, std::error_code> spawn_process(const ProcessSpec& spec) {
    SECURITY_ATTRIBUTES inherit = inherit_attributes();
    Handle null_in(open_null_input(inherit));
    if (!null_in.ok()) return std::unexpected(last_error());
    const std::wstring out_path = spec.output_file.empty() ? std::wstring(L"NUL") : spec.output_file.wstring();
    // Append access without general write access puts each write at the current end of the file,
    // so earlier content and the two streams do not overwrite each other. OPEN_ALWAYS creates a
    // missing file and keeps an existing one.
    Handle out(::CreateFileW(out_path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok()) return std::unexpected(last_error());
    HANDLE err_raw = nullptr;
    // Standard error gets a handle of its own on the same open file, made inheritable by the TRUE
    // argument.
    if (!::DuplicateHandle(::GetCurrentProcess(), out.get(), ::GetCurrentProcess(), &err_raw, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(last_error());
    }
    Handle err(err_raw);
    auto pi = spawn_with_handles(spec, null_in.get(), out.get(), err.get());
    if (!pi) return std::unexpected(pi.error());
    Process p;
    p.pid_ = pi->dwProcessId;
    // From here the Process owns the handle and closes it in reset.
    p.handle_ = pi->hProcess;
    p.running_ = true;
    return p;
}

// Gives the child separate pipes for output and error. Drain both at the same time: a child that
// fills one pipe while the caller waits for the end of the other blocks, and neither side moves
// on.
std::expected<PipedProcess, std::error_code> spawn_piped_process(const ProcessSpec& spec) {
    SECURITY_ATTRIBUTES inherit = inherit_attributes();
    Handle null_in(open_null_input(inherit));
    if (!null_in.ok()) return std::unexpected(last_error());
    // The pipes are made uninheritable; only the child's write ends are then
    // marked inheritable, and the handle list hands exactly those over.
    HANDLE out_read_raw = nullptr;
    HANDLE out_write_raw = nullptr;
    if (!::CreatePipe(&out_read_raw, &out_write_raw, nullptr, 0)) return std::unexpected(last_error());
    // Each raw end gets an owner at once, so a failure in any later step closes what was already
    // opened.
    Handle out_read(out_read_raw);
    Handle out_write(out_write_raw);
    HANDLE err_read_raw = nullptr;
    HANDLE err_write_raw = nullptr;
    if (!::CreatePipe(&err_read_raw, &err_write_raw, nullptr, 0)) return std::unexpected(last_error());
    Handle err_read(err_read_raw);
    Handle err_write(err_write_raw);
    if (!::SetHandleInformation(out_write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !::SetHandleInformation(err_write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return std::unexpected(last_error());
    }
    auto pi = spawn_with_handles(spec, null_in.get(), out_write.get(), err_write.get());
    if (!pi) return std::unexpected(pi.error());
    // Our write ends close here, so each reader sees the end of its stream
    // once the child is gone.
    PipedProcess child;
    child.process.pid_ = pi->dwProcessId;
    child.process.handle_ = pi->hProcess;
    child.process.running_ = true;
    // Released only after the spawn has succeeded; until then the Handle objects would close the
    // read ends on an early return.
    child.out.handle_ = out_read.release();
    child.err.handle_ = err_read.release();
    return child;
}

OutputPipe::OutputPipe(OutputPipe&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
    if (this != &other) {
        // Our own pipe must be closed before its handle is overwritten, or it would leak.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

OutputPipe::~OutputPipe() { close(); }

// Clearing the handle makes a second close do nothing, which the destructor relies on after an
// explicit close or a move.
void OutputPipe::close() noexcept {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

// Blocks until every write end is closed, then closes the pipe. Calling it again returns an empty
// string.
std::string read_pipe_to_end(OutputPipe& pipe) {
    std::string bytes;
    char chunk[65536];
    while (pipe.handle_ != nullptr) {
        DWORD n = 0;
        // ERROR_BROKEN_PIPE is the end of the stream; any other failure ends
        // the reading too.
        if (!::ReadFile(static_cast<HANDLE>(pipe.handle_), chunk, sizeof chunk, &n, nullptr) || n == 0) break;
        bytes.append(chunk, n);
    }
    pipe.close();
    return bytes;
}

// The source is left with no handle and not running, so its destructor does not kill the child
// that moved away.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      running_(std::exchange(other.running_, false)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)),
      handle_(std::exchange(other.handle_, nullptr)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Assigning over a running Process kills that child and waits for it before taking the new
        // one.
        reset();
        pid_ = std::exchange(other.pid_, 0);
        running_ = std::exchange(other.running_, false);
        exit_status_ = std::exchange(other.exit_status_, std::nullopt);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Process::~Process() { reset(); }

// TerminateProcess only starts the ending, so the wait follows it before the handle is closed.
// Errors are dropped because destructors and moves have no way to report them.
void Process::reset() noexcept {
    if (running_) {
        (void)kill();
        (void)wait();
    }
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    pid_ = 0;
    running_ = false;
}

namespace {

// Asked only after a wait has shown that the process ended, so the code is final. Large codes turn
// negative: 0xC0000005 becomes -1073741819.
std::optional<int> exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
    return static_cast<int>(code);
}

}  // namespace

// Polls with a zero timeout: true means ended, false still running. Once the end has been seen,
// later calls answer from running_ without asking the system.
std::expected<bool, std::error_code> Process::try_wait() {
    if (!running_) return true;
    const DWORD r = ::WaitForSingleObject(static_cast<HANDLE>(handle_), 0);
    if (r == WAIT_OBJECT_0) {
        running_ = false;
        exit_status_ = exit_code_of(static_cast<HANDLE>(handle_));
        return true;
    }
    if (r == WAIT_TIMEOUT) return false;
    return std::unexpected(last_error());
}

// Blocks without a limit. The exit status is recorded here or in try_wait, whichever sees the end
// first.
std::expected<void, std::error_code> Process::wait() {
    if (!running_) return {};
    if (::WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(last_error());
    }
    running_ = false;
    exit_status_ = exit_code_of(static_cast<HANDLE>(handle_));
    return {};
}

// Ends the child with exit code 1 but leaves running_ set; a following wait or try_wait is what
// records the end and the status.
std::expected<void, std::error_code> Process::kill() {
    if (!running_) return {};
    if (!::TerminateProcess(static_cast<HANDLE>(handle_), 1)) {
        // A process that has just ended refuses to be terminated; that is no error.
        if (::WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0) return {};
        return std::unexpected(last_error());
    }
    return {};
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wname = widen(name);
    // With no buffer the count includes the terminator, while the second call's count does not:
    // for C:\x, n is 5 and got is 4.
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    // An empty variable ends here, treated like an unset one. got >= n means that the value grew
    // between the two calls and did not fit.
    if (got == 0 || got >= n) return std::nullopt;
    value.resize(got);
    // Unpaired surrogates are not Unicode.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate must be followed by a low one: D83D DE00 passes and both units are
            // skipped, D83D alone is refused.
            if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return std::filesystem::path(value);
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::unexpected(last_error());
        // A path that does not fit is cut off and n equals the buffer size, so only a smaller n
        // proves it whole. Otherwise the buffer doubles, 260 to 520 to 1040, and the call is
        // repeated.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace solvani
