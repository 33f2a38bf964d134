#pragma once

// French texts that depend on data: numbers, kinds of groups, request states.

#include <QString>

#include <cstdint>
#include <string>

namespace tw::ui {

// "5 000", "1 250 000": groups of three digits separated by U+202F.
[[nodiscard]] QString frenchGrouping(std::int64_t value);
// "Annonces", "Entreprise" or "Inter-entreprises".
[[nodiscard]] QString kindLabel(const std::string& kind);
// "en attente", "acceptée", "refusée" for a group request.
[[nodiscard]] QString requestState(const std::string& status);
// "en attente", "refusée" for a company request.
[[nodiscard]] QString orgRequestState(const std::string& status);

} // namespace tw::ui
