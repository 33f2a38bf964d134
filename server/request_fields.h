#pragma once

#include <QByteArray>
#include <QHttpServerRequest>

#include <string>

namespace tw::server {

// A request header by name, compared without regard to case; empty when absent.
[[nodiscard]] QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name);
// Every occurrence of a list header joined with commas, as HTTP reads them.
[[nodiscard]] QByteArray headerList(const QHttpServerRequest& request, const QByteArray& name);
// "GET", "POST", "DELETE", ...; "OTHER" for the rest.
[[nodiscard]] std::string methodName(QHttpServerRequest::Method method);

} // namespace tw::server
