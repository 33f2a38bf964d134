/*
 * Reads the headers of a QHttpServerRequest by name and turns its method into text, keeping no
 * state.
 */
#include "server/request_fields.h"

namespace tw::server {

// Gives the first occurrence when the header is repeated; headerList gives them all.
QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Two headers with the values "a" and "b, c" become "a,b, c", in the order the request lists them;
// with no such header the result is empty.
QByteArray headerList(const QHttpServerRequest& request, const QByteArray& name) {
    QByteArrayList values;
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            values << value;
        }
    }
    return values.join(',');
}

std::string methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

} // namespace tw::server
