/*
 * Gives each failure kind its user-facing Italian sentence: NotActivated and NotFound ignore
 * detail, Unreachable and BadResponse put a prefix before it, and Message is the detail alone.
 */
#include "support/support_error.hpp"

namespace solvani {

std::string SupportError::text() const {
    switch (kind) {
        case Kind::Message: return detail;
        case Kind::NotActivated:
            return "questo PC non è più attivato: l'assistenza tramite il portale non è disponibile";
        case Kind::NotFound: return "ticket non trovato";
        case Kind::Unreachable: return "portale dell'assistenza non raggiungibile: " + detail;
        case Kind::BadResponse: return "risposta del portale non valida: " + detail;
    }
    return detail;
}

}  // namespace solvani
