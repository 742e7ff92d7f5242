#include <gtest/gtest.h>

#include <string>

#include "portal/portal_requests.hpp"
#include "portal/server_url.hpp"

namespace solvani {
namespace {

constexpr const char* https_text = "L'indirizzo del server di attivazione deve iniziare con https://";
constexpr const char* invalid_text = "Indirizzo del server non valido";

TEST(ServerUrl, AddressRule) {
    struct Case {
        std::string typed;
        std::string expected;  // the stored form, or the error text
    };
    const Case cases[] = {
        // stored without blanks and trailing slashes, letters as typed
        {" https://portale.example.it// ", "https://portale.example.it"},
        {"\u00A0HTTPS://Portale.Example.IT/v2/\u3000", "HTTPS://Portale.Example.IT/v2"},
        {"https://portale.example.it:8443/base", "https://portale.example.it:8443/base"},
        {"https://portale.example.it/a@b", "https://portale.example.it/a@b"},
        // plain http towards this machine, with a port or a path
        {"http://localhost", "http://localhost"},
        {"HTTP://LocalHost:8080/", "HTTP://LocalHost:8080"},
        {"http://127.0.0.1:1/p", "http://127.0.0.1:1/p"},
        {"http://[::1]:65535", "http://[::1]:65535"},
        {"http://localhost/x:y", "http://localhost/x:y"},
        // no scheme, an empty host, another scheme or host
        {"", https_text},
        {" / ", https_text},
        {"https://", https_text},
        {"https:///portale.example.it", https_text},
        {"portale.example.it", https_text},
        {"ftp://portale.example.it", https_text},
        {"http://portale.example.it", https_text},
        {"http://localhostx", https_text},
        {"http://localhost.evil.example", https_text},
        {"http://127.0.0.1.evil.example", https_text},
        // after a local host: only a path, or a port of 1 to 5 digits
        {"http://localhost:80@evil.example", https_text},
        {"http://127.0.0.1:@evil.example", https_text},
        {"http://localhost:", https_text},
        {"http://localhost:123456", https_text},
        {"http://[::1]:80x", https_text},
        // the https rule is checked before the characters
        {"http://evil example", https_text},
        // characters that change the host or what a request carries
        {"https://portale example.it", invalid_text},
        {"https://portale.example.it/\tx", invalid_text},
        {"https://portale.\u0085example.it", invalid_text},
        {"https://portale.\u0080example.it", invalid_text},
        {"https://portale.example.it/\x7f", invalid_text},
        {"https://user@portale.example.it", invalid_text},
        {"https://portale.example.it:443@evil.example/", invalid_text},
        {"https://portale.example.it?x=1", invalid_text},
        {"https://portale.example.it/#frag", invalid_text},
        {"https://evil.example\\@portale.example.it", invalid_text},
        {"http://localhost/?q", invalid_text},
    };
    for (const auto& c : cases) {
        auto r = normalize_server_url(c.typed);
        EXPECT_EQ(r ? *r : r.error().text(), c.expected) << "typed: " << c.typed;
        if (!r) {
            EXPECT_EQ(r.error().kind, PortalError::Kind::Message);
        }
    }
}

TEST(ServerUrl, CodeRule) {
    constexpr const char* refused = "Codice di attivazione non valido: controlla di averlo copiato tutto";
    struct Case {
        std::string typed;
        std::string expected;
    };
    const Case cases[] = {
        {"ab c-123", "ABC-123"},
        {" abc\n-\t123\u2003", "ABC-123"},
        {"ABCDEF", "ABCDEF"},
        {std::string(64, 'z'), std::string(64, 'Z')},
        {"ABCDE", refused},
        {std::string(65, 'A'), refused},
        {"ABC_123", refused},
        {"ABC-12\u00c9", refused},
        {"   ", refused},
    };
    for (const auto& c : cases) {
        auto r = normalize_activation_code(c.typed);
        EXPECT_EQ(r ? *r : r.error().text(), c.expected) << "typed: " << c.typed;
    }
}

}  // namespace
}  // namespace solvani
