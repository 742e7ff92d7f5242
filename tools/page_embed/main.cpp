// solvani-page-embed: the build step that turns ui/ into the program's page
// table (brotli streams, the script digests and the content-security policy).
//
//   solvani-page-embed --ui DIR --source OUT.cpp --policy OUT.txt
//
// Images are already compressed: they are stored in brotli streams of
// uncompressed meta-blocks. Everything else is compressed at the highest
// quality. The policy text is also written on its own, for the page tests.

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sha256.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

// The policy of every page; the shell adds `script-src` with the digests.
constexpr std::array policy_directives{
    "default-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "media-src 'self' data:",
    // The shell's two IPC origins: its own IPC scheme and its IPC host.
    "connect-src solvani-ipc: http://solvani-ipc.localhost",
};

struct Input {
    std::string key;
    std::string bytes;
};

std::optional<std::string> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_all(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

// Bits are packed from the least significant end, as brotli reads them.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0) out_.push_back('\0');
            if ((value >> i) & 1U) out_.back() = static_cast<char>(out_.back() | (1 << used_));
            used_ = (used_ + 1) % 8;
        }
    }
    void align() { used_ = 0; }
    void raw(std::string_view bytes) {
        align();
        out_.append(bytes);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    int used_ = 0;
};

std::string brotli_stored(std::string_view bytes) {
    constexpr std::size_t block = 1U << 16;  // MLEN - 1 fits four nibbles
    BitWriter w;
    w.bits(1, 1);  // WBITS = 24
    w.bits(7, 3);
    for (std::size_t off = 0; off < bytes.size(); off += block) {
        const std::string_view part = bytes.substr(off, block);
        w.bits(0, 1);  // ISLAST
        w.bits(0, 2);  // MNIBBLES = 4
        w.bits(static_cast<std::uint32_t>(part.size() - 1), 16);
        w.bits(1, 1);  // ISUNCOMPRESSED
        w.raw(part);
    }
    w.bits(1, 1);  // ISLAST
    w.bits(1, 1);  // ISLASTEMPTY
    return w.take();
}

std::optional<std::string> brotli_compressed(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

bool is_image(std::string_view key) { return key.ends_with(".png") || key.ends_with(".jpg"); }

// The digest of a script as the policy names it; line ends count as LF.
std::string script_digest(std::string_view script) {
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        text.push_back(script[i]);
    }
    const auto d = sha256(text);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
}

// The page keeps its code in script files, so that the policy can name it.
bool has_inline_script(std::string_view html) {
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    for (std::size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at + 1)) {
        const std::size_t end = lower.find('>', at);
        if (end == std::string::npos || lower.substr(at, end - at).find(" src=") == std::string::npos) return true;
    }
    return false;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

int run(const std::filesystem::path& ui, const std::filesystem::path& source, const std::filesystem::path& policy_out) {
    std::vector<Input> inputs;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(ui, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const auto rel = std::filesystem::relative(it->path(), ui).generic_string();
        // Editor leftovers (.file.swp and the like) are not part of the page.
        if (it->path().filename().string().starts_with(".")) continue;
        auto bytes = read_all(it->path());
        if (!bytes) {
            std::fprintf(stderr, "solvani-page-embed: cannot read %s\n", it->path().string().c_str());
            return 1;
        }
        inputs.push_back({"/" + rel, std::move(*bytes)});
    }
    if (ec) {
        std::fprintf(stderr, "solvani-page-embed: %s: %s\n", ui.string().c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.key < b.key; });

    std::vector<std::string> digests;
    std::ostringstream cpp;
    cpp << "// Written by solvani-page-embed from ui/ at build time.\n"
           "#include \"shell/page_files.hpp\"\n\nnamespace solvani {\nnamespace {\n\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        if (in.key.ends_with(".js")) digests.push_back(script_digest(in.bytes));
        if (in.key.ends_with(".html") && has_inline_script(in.bytes)) {
            std::fprintf(stderr, "solvani-page-embed: %s has an inline script; move it into a script file\n",
                         in.key.c_str());
            return 1;
        }
        std::optional<std::string> stream = is_image(in.key) ? brotli_stored(in.bytes) : brotli_compressed(in.bytes);
        if (!stream) {
            std::fprintf(stderr, "solvani-page-embed: cannot compress %s\n", in.key.c_str());
            return 1;
        }
        cpp << "constexpr unsigned char file_" << i << "[] = {";
        for (std::size_t b = 0; b < stream->size(); ++b) {
            if (b % 20 == 0) cpp << "\n   ";
            cpp << ' ' << static_cast<unsigned>(static_cast<unsigned char>((*stream)[b])) << ',';
        }
        cpp << "\n};\n";
    }
    std::string policy;
    for (const char* d : policy_directives) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    policy += "; script-src 'self'";
    for (const auto& d : digests) policy += " " + d;

    cpp << "\nconstexpr PageFile files[] = {\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        cpp << "    {\"" << escaped(inputs[i].key) << "\", file_" << i << "},\n";
    }
    cpp << "};\n\nconstexpr std::string_view digests[] = {\n";
    for (const auto& d : digests) cpp << "    \"" << escaped(d) << "\",\n";
    if (digests.empty()) cpp << "    \"\",\n";
    cpp << "};\n\nconstexpr PageFiles table{files, std::span(digests, " << digests.size() << "), \""
        << escaped(policy) << "\"};\n\n}  // namespace\n\n"
        << "const PageFiles& embedded_page_files() { return table; }\n\n}  // namespace solvani\n";

    if (!write_all(source, cpp.str()) || !write_all(policy_out, policy)) {
        std::fprintf(stderr, "solvani-page-embed: cannot write the outputs\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace solvani

int main(int argc, char** argv) {
    std::filesystem::path ui;
    std::filesystem::path source;
    std::filesystem::path policy;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--ui") ui = argv[i + 1];
        else if (arg == "--source") source = argv[i + 1];
        else if (arg == "--policy") policy = argv[i + 1];
    }
    if (ui.empty() || source.empty() || policy.empty() || argc != 7) {
        std::fputs("usage: solvani-page-embed --ui DIR --source OUT.cpp --policy OUT.txt\n", stderr);
        return 2;
    }
    return solvani::run(ui, source, policy);
}
