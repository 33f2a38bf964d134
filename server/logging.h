#pragma once

// tw.server: what the reference server could not do: an internal error behind a
// generic 500, a realtime frame it dropped. Warnings by default; it never carries a token, a key, a
// password or any content.

#include <QLoggingCategory>

namespace tw::server {

Q_DECLARE_LOGGING_CATEGORY(lcServer)

} // namespace tw::server
