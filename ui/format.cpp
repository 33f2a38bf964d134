/*
 * Turns values and status words into French display text; a word without its own branch falls to
 * the last text of its function.
 */
#include "ui/format.h"

namespace tw::ui {

QString frenchGrouping(std::int64_t value) {
    const bool negative = value < 0;
    // The sign is set aside, or -500 would get a separator right after it.
    QString digits = QString::number(negative ? -value : value);
    // Works from the right: 1250000 has seven digits, so separators go in at 4, then at 1.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QChar(0x202F));
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

QString kindLabel(const std::string& kind) {
    if (kind == "annonces") {
        return QStringLiteral("Annonces");
    }
    if (kind == "maison") {
        return QStringLiteral("Entreprise");
    }
    return QStringLiteral("Inter-entreprises");
}

QString requestState(const std::string& status) {
    if (status == "pending") {
        return QStringLiteral("en attente");
    }
    return status == "approved" ? QStringLiteral("acceptée") : QStringLiteral("refusée");
}

QString orgRequestState(const std::string& status) {
    return status == "pending" ? QStringLiteral("en attente") : QStringLiteral("refusée");
}

} // namespace tw::ui
