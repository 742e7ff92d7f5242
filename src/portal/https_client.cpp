/*
 * Runs one blocking HTTP exchange through libcurl and returns either the reply or a failure.
 * https_exchange first refuses what must not be sent, then sets up a fresh handle with its header
 * list and options, and performs the transfer on the calling thread. Meanwhile libcurl calls
 * on_header and on_body, which fill the Receiver on https_exchange's stack, and on_progress, which
 * polls the caller's stop token. The request and the anchors are read in place, so both must stay
 * unchanged until the call returns.
 */
#include "portal/https_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>

#include "text/ascii_case.hpp"

namespace solvani {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's one-time set-up, done before the first handle on whichever
// thread gets there first (the C++ runtime serialises it).
bool curl_ready() {
    // The result is kept too: after a failed set-up, later calls return false without trying
    // again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay
    // out: '@' (0x40) becomes 0x60, just below 'a', and '[' (0x5B) becomes 0x7B, just above 'z'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header that could end its line early or smuggle another one is never sent.
bool is_sendable(const HttpHeader& h) {
    if (h.name.empty()) return false;
    for (char ch : h.name) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_token_char(c)) return false;
    }
    for (char ch : h.value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// The result is a view into the caller's buffer, so on_header copies it before returning to
// libcurl.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

struct Receiver {
    HttpResponse response;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    const size_t n = size * count;
    // The stored body never exceeds the limit, so the subtraction cannot wrap. With 10,485,700
    // bytes held, a piece of 60 is still taken and one of 61 is refused.
    if (n > http_body_limit - r->response.body.size()) {
        r->too_large = true;
        return 0;  // ends the transfer
    }
    r->response.body.append(data, n);
    return n;
}

// Called once per header line of every response (interim ones too); each
// status line starts the header set afresh, so the final response's remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        r->response.headers.clear();
        // Any count other than n would make libcurl abort the transfer, so lines that store
        // nothing report n as well.
        return n;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A folded continuation of the previous header.
        const auto more = trim_ows(line);
        // A continuation is dropped when no header precedes it or when it is blank. Otherwise "X:
        // a" followed by "  b" ends up as the one value "a b".
        if (!r->response.headers.empty() && !more.empty()) {
            r->response.headers.back().value.append(" ").append(more);
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // Splitting at the first colon leaves later ones in the value: "X: 10:15" gives "X" and
    // "10:15".
    r->response.headers.push_back(
        HttpHeader{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return n;
}

// libcurl calls this at least once a second whatever the transfer is
// waiting for; a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

HttpFailure transport(std::string text) { return HttpFailure{HttpFailure::Kind::Transport, std::move(text), 0}; }

}  // namespace

HttpOutcome https_exchange(const HttpRequest& request, const TrustAnchors& anchors) {
    if (request.stop.stop_requested()) return std::unexpected(transport("the exchange was stopped"));
    const bool is_https = ascii_lower(std::string_view(request.url).substr(0, 8)) == "https://";
    if (is_https && anchors.empty()) return std::unexpected(transport("no trusted root certificates"));
    for (const auto& h : request.headers) {
        if (!is_sendable(h)) return std::unexpected(transport("invalid request header"));
    }
    if (!curl_ready()) return std::unexpected(transport("the HTTP client could not be initialised"));

    CurlHandle curl(curl_easy_init());
    if (!curl) return std::unexpected(transport("the HTTP client could not be initialised"));
    CURL* c = curl.get();

    HeaderList headers;
    auto add_header = [&](const std::string& line) {
        // The append returns the head of the grown list, or null with the old list untouched and
        // still owned by headers. On success the old pointer must be released before the reset,
        // because from the second header on both are the same node and the reset would free the
        // list just grown.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return false;
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    bool has_content_type = false;
    for (const auto& h : request.headers) {
        has_content_type = has_content_type || equal_ignoring_ascii_case(h.name, "Content-Type");
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
            return std::unexpected(transport("out of memory"));
        }
    }
    // libcurl would label a bare POST body as a form.
    if (request.method == HttpMethod::Post && !has_content_type && !add_header("Content-Type:")) {
        return std::unexpected(transport("out of memory"));
    }

    Receiver receiver;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_blob blob{};
    // With CURL_BLOB_NOCOPY libcurl reads the PEM text where it lies, so nothing may change it
    // before curl_easy_perform returns.
    blob.data = const_cast<char*>(anchors.pem.data());
    blob.len = anchors.pem.size();
    blob.flags = CURL_BLOB_NOCOPY;

    bool set = true;
    // After the first refused option the rest are skipped, and the single test of set below
    // reports it. curl_easy_setopt is variadic and converts nothing, so each value must already
    // have the exact type libcurl reads: 0L rather than 0, curl_off_t for the _LARGE option.
    auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(c, option, value) == CURLE_OK; };
    opt(CURLOPT_ERRORBUFFER, error_text);
    opt(CURLOPT_URL, request.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_VERBOSE, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    // The anchors given are the only ones: neither the library's built-in
    // bundle nor its certificate folder.
    opt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (!anchors.empty()) opt(CURLOPT_CAINFO_BLOB, &blob);
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&receiver));
    opt(CURLOPT_HEADERFUNCTION, &on_header);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&receiver));
    opt(CURLOPT_XFERINFOFUNCTION, &on_progress);
    opt(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&request.stop)));
    // While this is 1, libcurl's default, on_progress is not called and a stop request would go
    // unnoticed.
    opt(CURLOPT_NOPROGRESS, 0L);
    if (headers) opt(CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpMethod::Post) {
        opt(CURLOPT_POST, 1L);
        // Without an explicit size libcurl would measure the body with strlen and cut it at a zero
        // byte. The body itself is not copied.
        opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        opt(CURLOPT_POSTFIELDS, request.body.data());
    } else {
        opt(CURLOPT_HTTPGET, 1L);
    }
    if (!set) return std::unexpected(transport("the HTTP client refused its settings"));

    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    (void)curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // This test must come before the one on result: the 0 returned by on_body also makes
    // curl_easy_perform fail, and the failure would then be reported as Transport, without the
    // status.
    if (receiver.too_large) {
        return std::unexpected(HttpFailure{HttpFailure::Kind::BodyTooLarge,
                                           fmt::format("reply body longer than {} bytes", http_body_limit),
                                           static_cast<std::uint16_t>(status)});
    }
    if (result != CURLE_OK) {
        return std::unexpected(transport(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result)));
    }
    receiver.response.status = static_cast<std::uint16_t>(status);
    return std::move(receiver.response);
}

}  // namespace solvani
