#pragma once

// The names under which calls show the line that carried them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "account/account_store.hpp"

namespace solvani {

// Account address with its ASCII letters in lower case -> the account's name.
using AccountLabelMap = std::map<std::string, std::string, std::less<>>;

// Every entry, enabled or not, in stored order; a later entry with the same
// address replaces an earlier one.
[[nodiscard]] AccountLabelMap account_label_map(const Accounts& accounts);
// The same for the stored list; an unreadable list gives an empty map.
[[nodiscard]] AccountLabelMap load_account_label_map(const AccountsFile& file);

// The label of a call's account text, if that account is stored.
[[nodiscard]] std::optional<std::string> find_line_label(const AccountLabelMap& labels, std::string_view account);
// The label, or else the account text itself.
[[nodiscard]] std::string line_label_lookup(const AccountLabelMap& labels, std::string_view account);

// "Name <sip:user@domain>" for each entry, joined with ", ".
[[nodiscard]] std::string account_lines_text(const Accounts& accounts);

}  // namespace solvani
