// Fuzzes the decoding of an imported file and the vCard reader: the text is
// always valid UTF-8, and every card returned has a name or a company and
// only phones that look like one, all in valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/decode_text.hpp"
#include "contacts/phone_number.hpp"
#include "contacts/vcard.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace solvani;
    const std::string text = decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!is_valid_utf8(text)) std::abort();
    for (const Contact& c : parse_vcard(text)) {
        if (c.name.empty() && c.company.empty()) std::abort();
        if (c.source != "import" || !c.id.empty()) std::abort();
        if (!is_valid_utf8(c.name) || !is_valid_utf8(c.company) || !is_valid_utf8(c.email) || !is_valid_utf8(c.notes)) {
            std::abort();
        }
        for (const Phone& p : c.phones) {
            if (!looks_like_phone(p.number)) std::abort();
        }
    }
    return 0;
}
