#pragma once

// The address-book commands: listing, saving and deleting contacts, and the
// import of a vCard or CSV file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_binding.hpp"
#include "contacts/contact.hpp"

namespace solvani {

class App;
struct AppState;

// Every contact, sorted by the bytes of its lower-case name; equal keys keep
// their stored order.
[[nodiscard]] std::vector<Contact> list_contacts(AppState& state);
// Adds or changes one contact; the result is the contact as stored, or the
// ContactsError text.
[[nodiscard]] std::expected<Contact, std::string> save_contact(App& app, Contact contact);
// Removes every contact with this id (none is no error).
[[nodiscard]] std::expected<void, std::string> delete_contact(App& app, std::string_view id);
// Asks for a file and adds its contacts; none when the dialog was cancelled.
// Runs on a worker: the dialog and the reading hold no lock.
[[nodiscard]] std::expected<std::optional<ImportResult>, std::string> import_contacts(App& app);

// The save_contact reply.
[[nodiscard]] std::string contact_reply_to_json(const Contact& contact);

[[nodiscard]] std::vector<CommandBinding> contact_commands();

}  // namespace solvani
