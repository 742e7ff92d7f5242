/*
 * Compares the page files built into the program with the UI folder: the bytes served, the content
 * security policy, the script digest and the Brotli streams. A fetch looks up a key and decodes
 * its stream, and yields nothing when either step fails. The reference side reads SOLVANI_UI_DIR
 * while the tests run, so the embedded table must have been built from the same state of that
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "page_embed.hpp"
#include "shell/page_files.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

std::map<std::string, std::string> ui_files() {
    std::map<std::string, std::string> out;
    const std::filesystem::path ui = SOLVANI_UI_DIR;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ui)) {
        // The dot is looked for in the file's own name; a plain file inside a dotted folder is
        // still listed.
        if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
        // generic_string gives forward slashes on any platform, as the keys need: `assets/x.png`
        // becomes `/assets/x.png`.
        out["/" + std::filesystem::relative(e.path(), ui).generic_string()] = slurp(e.path());
    }
    return out;
}

// This is a view, not a copy, so the string must outlive the span.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(PageFiles, EveryFileOfTheFolderIsServedByteIdentical) {
    const PageFiles& table = embedded_page_files();
    const auto files = ui_files();
    // Without this check two empty maps would compare equal below.
    ASSERT_FALSE(files.empty());
    std::map<std::string, std::string> served;
    for (const auto& f : table.entries()) {
        auto bytes = table.fetch(f.key);
        ASSERT_TRUE(bytes) << f.key;
        served[std::string(f.key)] = *bytes;
    }
    // Equal maps rule out both a missing file and one too many.
    EXPECT_EQ(served, files);
    for (const char* key : {"/index.html", "/app.js", "/style.css", "/assets/lunaverde-logo.png",
                            "/assets/lunaverde-logo-dark.png"}) {
        EXPECT_TRUE(served.contains(key)) << key;
    }
}

TEST(PageFiles, UnknownKeysAreNotFound) {
    const PageFiles& table = embedded_page_files();
    // Keys are matched as they stand: no slash is added, case counts, `..` is not resolved and a
    // folder has no listing.
    for (const char* key : {"/favicon.ico", "index.html", "/INDEX.HTML", "/index.html/", "", "/assets/", "/../ui/app.js"}) {
        EXPECT_FALSE(table.fetch(key)) << key;
    }
}

TEST(PageFiles, PolicyIsTheFiveDirectivesAndTheScriptDigest) {
    const PageFiles& table = embedded_page_files();
    const std::string digest = script_digest(slurp(std::filesystem::path(SOLVANI_UI_DIR) / "app.js"));
    const std::string expected =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data:; "
        "connect-src solvani-ipc: http://solvani-ipc.localhost; script-src 'self' " + digest;
    EXPECT_EQ(table.policy(), expected);
    ASSERT_EQ(table.script_digests().size(), 1U);
    EXPECT_EQ(table.script_digests()[0], digest);
    // The page tests serve the same policy.
    EXPECT_EQ(slurp(SOLVANI_PAGE_POLICY_FILE), expected);
}

TEST(PageFiles, DigestIsSha256OfTheScriptWithLfLineEnds) {
    // Known SHA-256 values: "abc" and the empty text.
    EXPECT_EQ(script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    EXPECT_EQ(script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // Both hash the text with LF, so a checkout with CRLF line ends gives the same digest and
    // policy.
    EXPECT_EQ(script_digest("a\r\nb\r\n"), script_digest("a\nb\n"));
    // A lone CR stays.
    EXPECT_NE(script_digest("a\rb"), script_digest("ab"));
    // Several blocks, with the length spilling into the last one.
    EXPECT_EQ(script_digest(std::string(1000, 'x')), "'sha256-" "RPg1RJSlugO6F5Ko0+nFNMR6kYGYD956P0SwbvKufH8=" "'");
}

TEST(PageFiles, StoredStreamsHoldTheBytesUncompressedAndDecode) {
    std::string big(200000, '\0');
    // The pattern repeats after 251 bytes, so an encoder that compressed it would end far below
    // 200000 bytes and fail the size check.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    for (const std::string& input : {std::string(), std::string("PNG"), big}) {
        const std::string stream = brotli_stored(input);
        // At most the first 65536 bytes are looked for in one run; the decode covers the rest. For
        // the empty input this search succeeds at once, and the decode is the real check.
        EXPECT_NE(stream.find(input.substr(0, 65536)), std::string::npos);
        EXPECT_GE(stream.size(), input.size());
        EXPECT_EQ(brotli_decode(bytes_of(stream)), input) << input.size();
    }
    const std::string logo = slurp(std::filesystem::path(SOLVANI_UI_DIR) / "assets" / "lunaverde-logo.png");
    for (const auto& f : embedded_page_files().entries()) {
        if (f.key != "/assets/lunaverde-logo.png") continue;
        const std::string stream(reinterpret_cast<const char*>(f.brotli.data()), f.brotli.size());
        EXPECT_NE(stream.find(logo), std::string::npos) << "the logo is stored without compression";
    }
}

TEST(PageFiles, DamagedStreamsYieldNothing) {
    const std::string text = "<!DOCTYPE html><title>x</title>";
    const std::string good = *brotli_compressed(text);
    ASSERT_EQ(brotli_decode(bytes_of(good)), text);
    EXPECT_FALSE(brotli_decode(bytes_of(good.substr(0, good.size() - 1))));
    EXPECT_FALSE(brotli_decode(bytes_of(good + "x")));
    EXPECT_FALSE(brotli_decode(bytes_of(std::string("\xff\xff\xff\xff", 4))));
    // The key is known but its stream stops after three bytes; fetch must yield nothing, not part
    // of a page. The span points into `good`, which has to outlive the table.
    const PageFile damaged[] = {{"/index.html", bytes_of(good).first(3)}};
    const PageFiles table(damaged, {}, "");
    EXPECT_FALSE(table.fetch("/index.html"));
}

TEST(PageFiles, InlineScriptsAreFound) {
    EXPECT_TRUE(has_inline_script("<body><script>alert(1)</script></body>"));
    EXPECT_TRUE(has_inline_script("<SCRIPT type=module>x</SCRIPT>"));
    EXPECT_FALSE(has_inline_script("<script src=\"app.js\"></script>"));
    // The policy gives scripts no 'unsafe-inline', so a browser would block a script block written
    // into index.html.
    EXPECT_FALSE(has_inline_script(slurp(std::filesystem::path(SOLVANI_UI_DIR) / "index.html")));
}

}  // namespace
}  // namespace solvani
