/*
 * Parses through the RecordTraits field table, where only "ok" is required.
 */
#include "contacts/classic_result.hpp"

namespace solvani {

JsonResult<ClassicResult> classic_result_from_json(std::string_view text) { return from_json_text<ClassicResult>(text); }

}  // namespace solvani
