// solvani-page-embed: the build step that turns ui/ into the program's page
// table (brotli streams, the script digests and the content-security policy).
//
//   solvani-page-embed --ui DIR --source OUT.cpp --policy OUT.txt
//
// Images are already compressed: they are stored in brotli streams of
// uncompressed meta-blocks. Everything else is compressed at the highest
// quality. The policy text is also written on its own, for the page tests.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "page_embed.hpp"

namespace solvani {
namespace {

struct Input {
    std::string key;
    std::string bytes;
};

// An empty file gives an empty string; nullopt means that the file could not be opened.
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

// The test is case-sensitive: a key ending in ".PNG" takes the ordinary compression path, which
// yields a brotli stream just the same.
bool is_image(std::string_view key) { return key.ends_with(".png") || key.ends_with(".jpg"); }

// Makes text fit between the quotes of a C++ string literal: a"b becomes a\"b. Only backslashes
// and quotes are changed, so the text must not hold line breaks.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Returns the exit status. Both outputs are written only after every input has been read, checked
// and compressed, so an earlier failure leaves the files of a previous build as they were.
int run(const std::filesystem::path& ui, const std::filesystem::path& source, const std::filesystem::path& policy_out) {
    std::vector<Input> inputs;
    std::error_code ec;
    // With ec passed in, a failed open or step ends the loop instead of throwing; the check after
    // the loop tells that apart from a finished walk.
    for (auto it = std::filesystem::recursive_directory_iterator(ui, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        // A directory gets no entry of its own, but the iterator still descends into it.
        if (!it->is_regular_file()) continue;
        const auto rel = std::filesystem::relative(it->path(), ui).generic_string();
        // Editor leftovers (.file.swp and the like) are not part of the page.
        if (it->path().filename().string().starts_with(".")) continue;
        auto bytes = read_all(it->path());
        if (!bytes) {
            std::fprintf(stderr, "solvani-page-embed: cannot read %s\n", it->path().string().c_str());
            return 1;
        }
        // The generic form has forward slashes on every platform, so js/app.js below the ui
        // directory gets the key "/js/app.js".
        inputs.push_back({"/" + rel, std::move(*bytes)});
    }
    if (ec) {
        std::fprintf(stderr, "solvani-page-embed: %s: %s\n", ui.string().c_str(), ec.message().c_str());
        return 1;
    }
    // Directory order is unspecified. Sorting makes the array numbers, the table and the order of
    // digests in the policy the same for the same set of files.
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.key < b.key; });

    std::vector<std::string> digests;
    std::ostringstream cpp;
    cpp << "// Written by solvani-page-embed from ui/ at build time.\n"
           "#include \"shell/page_files.hpp\"\n\nnamespace solvani {\nnamespace {\n\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        // The digest is taken from the script's own text, not from its compressed stream.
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
            // The inner cast keeps bytes above 127 positive: where char is signed, 0xFF would
            // otherwise print as 4294967295, which does not fit an unsigned char element.
            cpp << ' ' << static_cast<unsigned>(static_cast<unsigned char>((*stream)[b])) << ',';
        }
        cpp << "\n};\n";
    }
    // This has to follow the loop, since the policy lists the digests of all the scripts.
    const std::string policy = page_policy(digests);

    cpp << "\nconstexpr PageFile files[] = {\n";
    // The index ties each key to the array file_<i> written above, so inputs must not be reordered
    // between the two loops.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        cpp << "    {\"" << escaped(inputs[i].key) << "\", file_" << i << "},\n";
    }
    cpp << "};\n\nconstexpr std::string_view digests[] = {\n";
    for (const auto& d : digests) cpp << "    \"" << escaped(d) << "\",\n";
    // C++ has no arrays of length zero, so one element is written even without digests; the count
    // of 0 given to the span below keeps it out of the table.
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
    // Arguments are taken as name and value pairs. An unknown or repeated name is not reported
    // here, but it leaves one of the three paths empty, and the check below, which also demands
    // exactly three pairs, then shows the usage.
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
