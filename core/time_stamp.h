#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC (24 characters): histories order messages by
// comparing these texts.
[[nodiscard]] std::string isoTime(const QDateTime& time);
[[nodiscard]] std::string nowIsoTime();
// An invalid QDateTime when the text is not such a time stamp.
[[nodiscard]] QDateTime parseIsoTime(const std::string& text);
// Milliseconds since 1970 (UTC) of such a time stamp, read without building a
// QDateTime for the usual 24-character form; nothing when it is none.
[[nodiscard]] std::optional<std::int64_t> isoTimeMs(std::string_view text);

} // namespace tw
