#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/trust_anchors.hpp"
#include "test_support/test_certs.hpp"
#include "test_support/tls_stub.hpp"

namespace solvani {

// One set of certificates per suite; a stub serving the localhost leaf and
// the test CA as the only anchors.
class PortalStubTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = std::make_unique<TestCerts>();
        anchors_ = std::make_unique<TrustAnchors>(trust_anchors_from_file(certs_->ca()).value());
    }
    static void TearDownTestSuite() {
        anchors_.reset();
        certs_.reset();
    }

    static std::unique_ptr<TlsStub> stub(std::vector<StubReply> script = {{}}) {
        return std::make_unique<TlsStub>(std::move(script),
                                         TlsStub::Serve::tls(certs_->localhost_cert(), certs_->localhost_key()));
    }
    static const TestCerts& certs() { return *certs_; }
    static const TrustAnchors& test_ca() { return *anchors_; }

private:
    static inline std::unique_ptr<TestCerts> certs_;
    static inline std::unique_ptr<TrustAnchors> anchors_;
};

}  // namespace solvani
