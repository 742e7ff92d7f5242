#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"

namespace solvani {

struct XlsxCheck {
    int status = -1;
    std::string output;  // the problems found, one a line
};

// Runs tests/tools/check_xlsx.py on the workbook with Debian's python3 (the
// one python3-openpyxl serves), bounded in time. `work` receives the
// description and the output.
inline XlsxCheck check_xlsx(const std::filesystem::path& workbook, const nlohmann::json& expected,
                            const std::filesystem::path& work) {
    const auto script = std::filesystem::path(SOLVANI_TEST_AREA_DIR) / ".." / "tools" / "check_xlsx.py";
    const auto description = work / "expected.json";
    const auto output = work / "check.out";
    if (!write_file_atomic(description, expected.dump(1))) return {};
    // Without a preloaded libfaketime (scripts/clock-sweep): Python's timed
    // waits fail under it, and the checker keeps the true clock.
    const std::string command = "env -u LD_PRELOAD timeout 300 /usr/bin/python3 '" + script.string() + "' '" + workbook.string() +
                                "' '" + description.string() + "' >'" + output.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    XlsxCheck result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.output = read_file(output).value_or("");
    return result;
}

}  // namespace solvani
