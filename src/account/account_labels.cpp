/*
 * Maps account addresses to display names, so that a call's account text can be shown as the name
 * of its line. Keys and lookups both pass through ascii_lower, and must go on folding alike or
 * stored accounts would no longer be found.
 */
#include "account/account_labels.hpp"

#include "text/ascii_case.hpp"

namespace solvani {

AccountLabelMap account_label_map(const Accounts& accounts) {
    AccountLabelMap labels;
    for (const auto& entry : accounts.list) labels[ascii_lower(account_aor(entry.config))] = account_name(entry);
    return labels;
}

AccountLabelMap load_account_label_map(const AccountsFile& file) {
    auto accounts = load_accounts(file);
    return accounts ? account_label_map(*accounts) : AccountLabelMap{};
}

std::optional<std::string> find_line_label(const AccountLabelMap& labels, std::string_view account) {
    const auto it = labels.find(ascii_lower(account));
    if (it == labels.end()) return std::nullopt;
    return it->second;
}

std::string line_label_lookup(const AccountLabelMap& labels, std::string_view account) {
    return find_line_label(labels, account).value_or(std::string(account));
}

std::string account_lines_text(const Accounts& accounts) {
    std::string out;
    for (const auto& entry : accounts.list) {
        // Each entry adds at least its angle brackets, so an empty text here means the first
        // entry.
        if (!out.empty()) out += ", ";
        out += account_name(entry);
        out += " <";
        out += account_aor(entry.config);
        out += '>';
    }
    return out;
}

}  // namespace solvani
