#pragma once

// An account known only by its address, for the password store tests.

#include <string>

#include "account/account.hpp"

namespace solvani {

inline AccountConfig account_address(std::string user, std::string domain) {
    AccountConfig c;
    c.username = std::move(user);
    c.domain = std::move(domain);
    return c;
}

}  // namespace solvani
