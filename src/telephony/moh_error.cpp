/*
 * Turns a MohError into the page's text, adding detail for Format and the described io_error for
 * Io.
 */
#include "telephony/moh_error.hpp"

#include "platform/describe_error.hpp"

namespace solvani {

std::string moh_error_fmt(const MohError& error) {
    switch (error.kind) {
        case MohError::Kind::Format: return "formato audio non riconosciuto o non supportato (" + error.detail + ")";
        case MohError::Kind::NoAudio: return "il file non contiene audio";
        case MohError::Kind::Io: return "file non leggibile: " + describe_error(error.io_error);
    }
    // Each enumerator returns above; this covers a kind value outside them.
    return error.detail;
}

}  // namespace solvani
