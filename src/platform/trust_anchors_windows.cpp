#include "platform/trust_anchors.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace solvani {

// The certificates of the current user's and the machine's trusted root
// store ("ROOT"), each written as PEM. The resource folder is not consulted:
// Windows keeps the roots that its users and administrators trust.
TrustAnchors product_trust_anchors(const std::filesystem::path&) {
    TrustAnchors out;
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return out;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
        DWORD size = 0;
        if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr,
                                    &size)) {
            continue;
        }
        std::string pem(size, '\0');
        if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, pem.data(),
                                    &size)) {
            continue;
        }
        pem.resize(size);  // without the terminating NUL
        out.pem += pem;
    }
    ::CertCloseStore(store, 0);
    return out;
}

}  // namespace solvani
