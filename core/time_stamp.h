#pragma once

#include <QDateTime>

#include <string>

namespace tw {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC (24 characters): histories order messages by
// comparing these texts.
[[nodiscard]] std::string isoTime(const QDateTime& time);
[[nodiscard]] std::string nowIsoTime();
// An invalid QDateTime when the text is not such a time stamp.
[[nodiscard]] QDateTime parseIsoTime(const std::string& text);

} // namespace tw
