#pragma once

// Certificates for TLS tests, made afresh by make-test-certs (openssl) in a
// folder of their own; no key is ever committed. Make one per test suite:
//
//   static std::unique_ptr<TestCerts> certs;           // in the fixture
//   static void SetUpTestSuite() { certs = std::make_unique<TestCerts>(); }
//
//   certs->ca()               the test CA, e.g. for solvani-headless --test-ca
//   certs->localhost_cert()   leaf for DNS:localhost, IP:127.0.0.1, IP:::1
//   certs->wrong_name_cert()  leaf for DNS:wrong.invalid
//   (each leaf with its key: localhost_key(), wrong_name_key())

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_support/temp_dir.hpp"

namespace solvani {

class TestCerts {
public:
    TestCerts() {
        const auto script = support_dir() / "make-test-certs";
        const std::string command = "'" + script.string() + "' '" + dir_.path().string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make-test-certs failed");
    }

    [[nodiscard]] std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
    [[nodiscard]] std::filesystem::path localhost_cert() const { return dir_.path() / "localhost.pem"; }
    [[nodiscard]] std::filesystem::path localhost_key() const { return dir_.path() / "localhost.key"; }
    [[nodiscard]] std::filesystem::path wrong_name_cert() const { return dir_.path() / "wrong-name.pem"; }
    [[nodiscard]] std::filesystem::path wrong_name_key() const { return dir_.path() / "wrong-name.key"; }

    // This folder of the source tree (the scripts beside this header).
    [[nodiscard]] static std::filesystem::path support_dir() {
        return std::filesystem::path(SOLVANI_TEST_AREA_DIR).parent_path() / "test_support";
    }

private:
    TempDir dir_;
};

}  // namespace solvani
