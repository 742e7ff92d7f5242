#pragma once

// A provisioning context over the telephony fixture's state pieces, with a
// host that writes down the events: tests of the provisioning client need no
// application.

#include <string>
#include <vector>

#include "contacts/contact_store.hpp"
#include "portal/portal_context.hpp"
#include "portal/portal_credentials.hpp"
#include "portal/provisioning_records.hpp"
#include "telephony/telephony_fixture.hpp"
#include "test_support/recorded_lines.hpp"

namespace solvani {

class RecordingPortalHost final : public PortalHost {
public:
    void emit_contacts_updated() override { add("contacts-updated"); }
    void emit_provisioning_changed(bool revoked) override {
        add(revoked ? R"(provisioning-changed {"revoked":true})" : R"(provisioning-changed {"revoked":false})");
    }
    std::vector<std::string> taken() { return lines_.taken(); }

private:
    void add(std::string line) { lines_.add(std::move(line)); }
    RecordedLines lines_;
};

struct PortalFixture : TelephonyFixture {
    // `anchors` outlive the fixture (the suite's test CA, or none).
    explicit PortalFixture(const TrustAnchors& anchors, UserCase users = UserCase::Exact)
        : PortalFixture(anchors, make_memory_credential_store(users)) {}
    PortalFixture(const TrustAnchors& anchors, std::unique_ptr<CredentialStore> store)
        : TelephonyFixture(std::move(store)), portal{ctx, provisioning_lock, PortalLink{anchors}, portal_host} {
        contacts.set(load_contacts(dir.path()));
    }

    SerialLock provisioning_lock;
    RecordingPortalHost portal_host;
    PortalContext portal;

    std::optional<ProvState> state() const { return load_prov_state(portal.state_path()); }
    std::optional<std::string> token() { return read_device_token(*credentials); }
    std::vector<Contact> contacts_of(std::string_view source) {
        std::vector<Contact> out;
        contacts.with([&](const ContactStore& s) {
            for (const auto& c : s.contacts) {
                if (c.source == source) out.push_back(c);
            }
        });
        return out;
    }
};

}  // namespace solvani
