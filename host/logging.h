#pragma once

// tw.host: what the desktop program around the screens did not manage: a document it
// could not serve, a host command that failed, a root document that did not load. Warnings by
// default; it never carries a token, a key, a password or any content.

#include <QLoggingCategory>

namespace tw::host {

Q_DECLARE_LOGGING_CATEGORY(lcHost)

} // namespace tw::host
