// The workbook of a build without libxlsxwriter: never written.
#include "history/history_xlsx.hpp"

namespace solvani {

std::expected<void, std::string> write_history_xlsx(const std::filesystem::path&, std::span<const ExportRow>,
                                                    std::string_view) {
    return std::unexpected(std::string("this build has no workbook writer (libxlsxwriter)"));
}

}  // namespace solvani
