/*
 * Compares identifiers by whole Unicode letters, decoding UTF-8 into QString first.
 */
#include "net/identifiers.h"

#include <QString>

namespace tw::net {

std::string lowerCaseIdentifier(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

// " ent-42 " counts: trimmed and capitalised, it starts with "ENT-".
bool isCompanyCode(std::string_view code) {
    return QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()))
        .trimmed()
        .toUpper()
        .startsWith(QLatin1String("ENT-"));
}

} // namespace tw::net
