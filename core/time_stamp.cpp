/*
 * Converts between QDateTime, fixed-width UTC text and milliseconds since 1970. Milliseconds are
 * computed directly from the digits when the text has the usual form, and through Qt's parser
 * otherwise.
 */
#include "core/time_stamp.h"

#include <chrono>

namespace tw {

std::string isoTime(const QDateTime& time) {
    // The Z in the pattern is plain text, not a conversion, so the time must be moved to UTC
    // first.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

std::string nowIsoTime() {
    return isoTime(QDateTime::currentDateTimeUtc());
}

QDateTime parseIsoTime(const std::string& text) {
    // A stamp with an offset is shifted: 01:00:00+01:00 becomes midnight UTC.
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs).toUTC();
}

std::optional<std::int64_t> isoTimeMs(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    const auto digits = [&](std::size_t at, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    // The length test must stay first: it keeps every later index within the text.
    const bool usual = text.size() == 24 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
                       text[13] == ':' && text[16] == ':' && text[19] == '.' && text[23] == 'Z' &&
                       digits(0, 4, year) && digits(5, 2, month) && digits(8, 2, day) &&
                       digits(11, 2, hour) && digits(14, 2, minute) && digits(17, 2, second) &&
                       digits(20, 3, milli);
    if (usual) {
        const std::chrono::year_month_day date{std::chrono::year(year),
                                               std::chrono::month(static_cast<unsigned>(month)),
                                               std::chrono::day(static_cast<unsigned>(day))};
        // ok() rejects dates such as 30 February, which then go to the Qt path below.
        if (date.ok() && hour < 24 && minute < 60 && second < 60) {
            const auto days = std::chrono::sys_days(date).time_since_epoch();
            // 1970-01-02T00:01:00.005Z gives 86400000 + 60000 + 5 = 86460005.
            return std::chrono::duration_cast<std::chrono::milliseconds>(days).count() +
                   ((hour * 60LL + minute) * 60LL + second) * 1000LL + milli;
        }
    }
    const QDateTime parsed = parseIsoTime(std::string(text));
    return parsed.isValid() ? std::optional<std::int64_t>(parsed.toMSecsSinceEpoch())
                            : std::nullopt;
}

} // namespace tw
