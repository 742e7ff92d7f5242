#include "contacts/outlook_items.hpp"

namespace solvani {

JsonResult<std::vector<ClassicItem>> classic_items_from_json(std::string_view text) {
    return from_json_text<std::vector<ClassicItem>>(text);
}

}  // namespace solvani
