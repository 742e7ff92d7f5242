/*
 * Lists, saves, deletes and imports contacts, and binds these four operations to the page's
 * command names. The operations that change the book share one path: they work on the guarded
 * store, turn a failure into its text and return early, and otherwise ask for a refresh of the
 * watches. The lambdas at the end turn each outcome into a reply for the page.
 */
#include "app/contact_commands.hpp"

#include <algorithm>
#include <utility>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/desktop.hpp"
#include "contacts/contact_import.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "telephony/ext_watches.hpp"
#include "text/case_mapping.hpp"

namespace solvani {

std::vector<Contact> list_contacts(AppState& state) {
    // Copied under the lock, so that the lower-casing and sorting below run without holding it.
    std::vector<Contact> copies = state.contacts.with([](const ContactStore& store) { return store.contacts; });
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(copies.size());
    // Each name is lower-cased once, not at every comparison, and keeps the index of its contact.
    // Stored names "bruno" and "Anna" give ("bruno", 0) and ("anna", 1); sorting puts index 1
    // first, so Anna leads the list.
    for (std::size_t i = 0; i < copies.size(); ++i) keys.emplace_back(unicode_lower(copies[i].name), i);
    // Only the key is compared: comparing the whole pair would also work on indices, but the
    // stable sort already settles ties. No locale rules apply, so a UTF-8 name beginning with "é"
    // comes after one beginning with "z".
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Contact> sorted;
    sorted.reserve(copies.size());
    // Each index occurs once among the keys, so no contact is moved from twice.
    for (const auto& [key, index] : keys) sorted.push_back(std::move(copies[index]));
    return sorted;
}

// Contacts labelled "Interno" are watched, so every change refreshes the
// watches, on a thread of their own, once the contacts lock is released.
std::expected<Contact, std::string> save_contact(App& app, Contact contact) {
    auto stored = state_from_handle(app).contacts.with(
        [&](ContactStore& store) { return store_contact(store, std::move(contact)); });
    if (!stored) return std::unexpected(stored.error().text());
    spawn_ext_watch_refresh(app.telephony());
    return std::move(*stored);
}

// An id that matches no contact counts as success, so the refresh is requested then too.
std::expected<void, std::string> delete_contact(App& app, std::string_view id) {
    auto removed = state_from_handle(app).contacts.with([&](ContactStore& store) { return remove_contact(store, id); });
    if (!removed) return std::unexpected(removed.error().text());
    spawn_ext_watch_refresh(app.telephony());
    return {};
}

// Has three outcomes: an error text, an empty optional for a cancelled dialog, or the result of
// the import.
std::expected<std::optional<ImportResult>, std::string> import_contacts(App& app) {
    const auto chosen = app.desktop().open_file_dialog(FileDialog{
        .title = "Importa contatti",
        .filters = {DialogFilter{.name = "Contatti (CSV, vCard)", .extensions = {"csv", "vcf", "txt"}}},
    });
    if (!chosen) return std::optional<ImportResult>();
    // The file is read whole: an address-book export has no size of its own
    // worth refusing.
    const auto bytes = read_file(*chosen);
    if (!bytes) return std::unexpected(describe_error(bytes.error()));
    auto read = read_contacts_file(*bytes);
    if (!read) return std::unexpected(read.error().text());
    // The guarded book is passed on only now, after the file was read and parsed, so a file that
    // fails either step never reaches it.
    auto merged = import_into_book(state_from_handle(app).contacts, *read);
    if (!merged) return std::unexpected(merged.error().text());
    spawn_ext_watch_refresh(app.telephony());
    return std::optional<ImportResult>(*merged);
}

std::string contact_reply_to_json(const Contact& contact) {
    std::string out;
    contact_to_json(contact, out);
    return out;
}

std::vector<CommandBinding> contact_commands() {
    return {
        bind_command<>("list_contacts",
                       [](App& app) -> CommandResult { return reply_value(list_contacts(state_from_handle(app))); }),
        bind_command<Contact>("save_contact",
                              [](App& app, Contact contact) -> CommandResult {
                                  auto stored = save_contact(app, std::move(contact));
                                  if (!stored) return std::unexpected(std::move(stored.error()));
                                  return contact_reply_to_json(*stored);
                              }),
        bind_command<std::string>("delete_contact",
                                  [](App& app, const std::string& id) -> CommandResult {
                                      return reply_done(delete_contact(app, id));
                                  }),
        bind_command<>("import_contacts",
                       [](App& app) -> CommandResult {
                           auto imported = import_contacts(app);
                           if (!imported) return std::unexpected(std::move(imported.error()));
                           // The outer layer carries the error and the inner one the cancelled
                           // dialog. A null reply lets the page tell a cancelled import from a
                           // finished one.
                           if (!*imported) return reply_null();
                           return import_result_to_json(**imported);
                       }),
    };
}

}  // namespace solvani
