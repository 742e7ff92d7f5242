/*
 * Turns parsed portal replies into help-desk records and records into compact JSON, both driven by
 * the RecordTraits field tables. It also matches raw keys against the Ticket table and strips
 * internal messages from a thread.
 */
#include "support/helpdesk_records.hpp"

#include <algorithm>

namespace solvani {

TicketField ticket_field_id(std::vector<std::uint8_t> key) {
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    constexpr auto& fields = RecordTraits<Ticket>::fields;
    // The cast below turns a table position into a TicketField, so both must list the fields in
    // the same order. This checks only that the counts agree, eight fields and Skip equal to 8; a
    // swapped order would still compile.
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> == static_cast<std::size_t>(TicketField::Skip));
    TicketField found = TicketField::Skip;
    json_detail::for_each_indexed(fields, [&](auto index, const auto& field) {
        // "stato" stands at index 3 and so gives Stato. Skip doubles as "nothing found yet", which
        // keeps the first match.
        if (found == TicketField::Skip && field.key == bytes) found = static_cast<TicketField>(index.value);
    });
    return found;
}

JsonResult<Ticket> ticket_from_value(const JsonValue& value) { return from_json_value<Ticket>(value); }
JsonResult<std::vector<Ticket>> tickets_from_value(const JsonValue& value) {
    return from_json_value<std::vector<Ticket>>(value);
}
JsonResult<Message> message_from_value(const JsonValue& value) { return from_json_value<Message>(value); }
JsonResult<TicketDetail> ticket_detail_from_value(const JsonValue& value) {
    return from_json_value<TicketDetail>(value);
}
JsonResult<Created> created_from_value(const JsonValue& value) { return from_json_value<Created>(value); }
JsonResult<SupportInfo> support_info_from_value(const JsonValue& value) {
    return from_json_value<SupportInfo>(value);
}

void drop_internal_messages(TicketDetail& detail) {
    // The remaining messages keep their order. A message sent without `interno` has the default
    // false and stays.
    std::erase_if(detail.messaggi, [](const Message& m) { return m.interno; });
}

std::string tickets_to_json(const std::vector<Ticket>& tickets) { return to_json_compact(tickets); }
std::string ticket_detail_to_json(const TicketDetail& detail) { return to_json_compact(detail); }
std::string created_to_json(const Created& created) { return to_json_compact(created); }
std::string support_status_to_json(const SupportStatus& status) { return to_json_compact(status); }

}  // namespace solvani
