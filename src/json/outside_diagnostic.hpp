#pragma once

#include <string>

#include "json/json_error.hpp"

namespace solvani {

// The reader's diagnostic for a document that came from outside the program,
// in the form that may be shown, stored or sent to support: the kind of fault
// and its position, never text taken from the document. Only the
// unknown-variant diagnostic quotes what it found; that quote is dropped.
[[nodiscard]] std::string outside_diagnostic(const JsonError& error);

}  // namespace solvani
