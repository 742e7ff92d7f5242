// Fuzzes the CSV contact reader on decoded text: it either fails with the
// unclosed-quote text alone (never quoting the file) or gives rows with a
// name or a company and only phones that look like one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/contacts_csv.hpp"
#include "contacts/decode_text.hpp"
#include "contacts/phone_number.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace solvani;
    const std::string text = decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
    auto contacts = parse_contacts_csv(text);
    if (!contacts) {
        const std::string message = contacts.error().text();
        constexpr std::string_view prefix = "file CSV non leggibile: virgolette non chiuse (riga ";
        if (!message.starts_with(prefix) || !message.ends_with(")")) std::abort();
        const std::string_view number = std::string_view(message).substr(prefix.size(), message.size() - prefix.size() - 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) std::abort();
        return 0;
    }
    for (const Contact& c : *contacts) {
        if (c.name.empty() && c.company.empty()) std::abort();
        if (!is_valid_utf8(c.name) || !is_valid_utf8(c.company) || !is_valid_utf8(c.email) || !is_valid_utf8(c.notes)) {
            std::abort();
        }
        for (const Phone& p : c.phones) {
            if (!looks_like_phone(p.number) || p.label.empty()) std::abort();
        }
    }
    return 0;
}
