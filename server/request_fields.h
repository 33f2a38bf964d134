#pragma once

#include <QByteArray>
#include <QHttpServerRequest>

#include <string>

namespace tw::server {

// A request header by name, compared without regard to case; empty when absent.
[[nodiscard]] QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name);
// "GET", "POST", "DELETE", ...; "OTHER" for the rest.
[[nodiscard]] std::string methodName(QHttpServerRequest::Method method);

} // namespace tw::server
