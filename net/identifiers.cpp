#include "net/identifiers.h"

#include <QString>

namespace tw::net {

std::string lowerCaseIdentifier(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

} // namespace tw::net
