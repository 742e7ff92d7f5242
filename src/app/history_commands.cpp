/*
 * Joins call records with contact names and account labels for the page, empties the list, and
 * exports it to an Excel workbook. The listing and the export both load the account labels first,
 * then take the contacts and, inside them, the history, and leave with a finished list. The export
 * shows its dialog and writes the workbook from that list after both stores are released. Failures
 * travel back as text, which the bindings at the end turn into replies.
 */
#include "app/history_commands.hpp"

#include "account/account_labels.hpp"
#include "account/account_store.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/desktop.hpp"
#include "app/path_reply.hpp"
#include "contacts/contact_lookup.hpp"
#include "history/history_export.hpp"
#include "history/history_xlsx.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {
namespace {

AccountLabelMap label_map(AppState& state) {
    return load_account_label_map(accounts_file(state));
}

}  // namespace

std::vector<HistoryItem> get_history(AppState& state) {
    // The accounts file is read before any lock is taken.
    const AccountLabelMap labels = label_map(state);
    // Contacts outside, history inside: export_history nests them the same way. Two threads taking
    // them in opposite orders could block each other for good.
    return state.contacts.with([&](const ContactStore& contacts) {
        return state.history.with([&](const HistoryStore& history) {
            std::vector<HistoryItem> items;
            items.reserve(history.records.size());
            for (const auto& record : history.records) {
                HistoryItem item;
                item.record = record;
                // A peer with no matching contact leaves the contact as it was default-made, and a
                // record without an account does the same for the line; the record is listed
                // either way.
                if (auto owner = find_contact_by_number(contacts, record.peer_uri)) item.contact = owner->name;
                if (record.account) item.line = find_line_label(labels, *record.account);
                items.push_back(std::move(item));
            }
            return items;
        });
    });
}

std::expected<void, std::string> clear_history(AppState& state) {
    auto cleared = state.history.with([](HistoryStore& history) { return history_clear(history); });
    if (!cleared) return std::unexpected(describe_error(cleared.error()));
    return {};
}

std::expected<std::optional<std::filesystem::path>, std::string> export_history(App& app) {
    AppState& state = state_from_handle(app);
    const AccountLabelMap labels = label_map(state);
    // Holds labels by reference, so labels must outlive it.
    const LineLookup line_of = [&](std::string_view account) { return line_label_lookup(labels, account); };
    const std::vector<ExportRow> rows = state.contacts.with([&](const ContactStore& contacts) {
        return state.history.with(
            [&](const HistoryStore& history) { return collect_export_rows(history.records, contacts.contacts, line_of); });
    });
    // Checked before the dialog opens, so a user with nothing to export gets the error at once
    // instead of being asked for a file name first.
    if (rows.empty()) return std::unexpected(std::string(history_empty_text));

    const auto accounts = load_accounts(accounts_file(state));
    // An accounts file that cannot be loaded does not stop the export; the workbook is written
    // with an empty text for the lines.
    const std::string lines = accounts ? account_lines_text(*accounts) : std::string();

    auto chosen = app.desktop().save_file_dialog(FileDialog{
        .title = "Esporta lo storico chiamate",
        .filters = {DialogFilter{.name = "Cartella di Excel", .extensions = {"xlsx"}}},
        .default_name = "Traffico Solvani " + local_date_text(app.telephony().clock()) + ".xlsx",
    });
    // Cancelling is a success holding an empty optional, not an error, and reaches the page as
    // null.
    if (!chosen) return std::optional<std::filesystem::path>();
    std::filesystem::path path = std::move(*chosen);
    // Only a name without an extension gets one: "calls" becomes "calls.xlsx", while "calls.txt"
    // stays as chosen.
    if (path.extension().empty()) path.replace_extension("xlsx");
    if (auto written = write_history_xlsx(path, rows, lines); !written) return std::unexpected(written.error());
    return std::optional(std::move(path));
}

std::vector<CommandBinding> history_commands() {
    return {
        bind_command<>("get_history",
                       [](App& app) -> CommandResult { return history_view_to_json(get_history(state_from_handle(app))); }),
        bind_command<>("clear_history",
                       [](App& app) -> CommandResult { return reply_done(clear_history(state_from_handle(app))); }),
        bind_command<>("export_history",
                       [](App& app) -> CommandResult {
                           auto exported = export_history(app);
                           if (!exported) return std::unexpected(std::move(exported.error()));
                           return path_reply_to_json(*exported);
                       }),
    };
}

}  // namespace solvani
