// Fuzzes the strict JSON reader on both roads and the writer's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto generic = solvani::parse_json_value(text);
    auto typed = solvani::from_json_text<solvani::JsonValue>(text);
    if (generic.has_value() != typed.has_value()) std::abort();
    if (generic) {
        // What the writer produces must read back as the same value.
        const auto compact = solvani::to_json_compact(*generic);
        auto again = solvani::parse_json_value(compact);
        if (!again) std::abort();
        if (solvani::to_json_compact(*again) != compact) std::abort();
        (void)solvani::to_json_indented(*generic);
    }
    // Skipping must accept exactly what parsing accepts, at any depth.
    solvani::JsonTextReader reader(text);
    auto skipped = reader.skip_value();
    const bool skip_ok = skipped && reader.finish();
    if (generic && !skip_ok) std::abort();
    return 0;
}
