#include "core/time_stamp.h"

namespace tw {

std::string isoTime(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

std::string nowIsoTime() {
    return isoTime(QDateTime::currentDateTimeUtc());
}

QDateTime parseIsoTime(const std::string& text) {
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs).toUTC();
}

} // namespace tw
