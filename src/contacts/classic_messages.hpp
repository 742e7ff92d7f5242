#pragma once

// What the user reads when the Outlook export fails: texts built from the
// script's failure document, from PowerShell's error stream, or from the
// script's last progress line when it did not finish in time.

#include <cstdint>
#include <string>
#include <string_view>

#include "contacts/outlook_error.hpp"

namespace solvani {

// The last "STAGE" progress line the script wrote.
struct ClassicStage {
    enum class Kind { None, Start, Launch, Connect, Profile, Folder, Done };
    Kind kind = Kind::None;
    std::string folder;       // Folder: the folder's name
    std::uint64_t count = 0;  // Folder: contacts read so far
};

// Searches the error stream from its end; lines shorter than 6 bytes and
// lines that are not STAGE lines are passed over, and the first STAGE line
// found decides (an unknown word gives None).
[[nodiscard]] ClassicStage last_classic_stage(std::string_view error_stream);

// The time-out text for the stage reached; `minutes` fills "{} minuti".
[[nodiscard]] std::string classic_timeout_message(const ClassicStage& stage, std::uint64_t minutes);

// The error elements of PowerShell's serialised (CLIXML) error stream as
// plain text: their contents joined, _xHHHH_ escapes and the five XML
// entities decoded.
[[nodiscard]] std::string clixml_error_text(std::string_view clixml);

// The first meaningful line of a PowerShell error text (not blank, not a
// "+ ..." position line, not "At line:"/"In riga:", not the CLIXML header),
// trimmed and cut to 300 characters; empty when there is none.
[[nodiscard]] std::string clean_powershell_error(std::string_view text);

// "{title}", "{title} (dettaglio: {detail})" or
// "{title} (dettaglio: {detail}, {hresult})".
[[nodiscard]] std::string classic_error_text(std::string_view title, std::string_view detail,
                                             std::string_view hresult);

// The text for a failure the script reported (or, with an empty code and
// hresult, for an answer that could not be read).
[[nodiscard]] OutlookError classic_error_message(std::string_view code, std::string_view hresult,
                                                 std::string_view message);

// The detail for an unreadable answer: the error stream without its STAGE
// lines (decoded when it is CLIXML), or the answer itself when the stream
// says nothing meaningful.
[[nodiscard]] std::string classic_error_stream_detail(std::string_view error_stream, std::string_view output);

}  // namespace solvani
