#pragma once

#include <optional>
#include <string_view>

#include "platform/locked.hpp"
#include "contacts/contact_store.hpp"

namespace solvani {

// The first contact, in stored order, with a phone matching `number`; the
// caller holds the contacts lock.
[[nodiscard]] std::optional<Contact> find_contact_by_number(const ContactStore& store, std::string_view number);
// The same for the engine's call events: takes the contacts lock itself for
// the whole scan, so its caller must not hold it.
[[nodiscard]] std::optional<Contact> lookup_contact_name(Locked<ContactStore>& contacts, std::string_view number);

}  // namespace solvani
