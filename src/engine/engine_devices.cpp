/*
 * Parses the engine's device listing through the RecordTraits field tables.
 */
#include "engine/engine_devices.hpp"

namespace solvani {

JsonResult<EngineDevices> engine_devices_from_json(std::string_view text) {
    return from_json_text<EngineDevices>(text);
}

}  // namespace solvani
