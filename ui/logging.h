#pragma once

// tw.ui: what the screens could not do that the user is not shown. Warnings by default; it never
// carries a token, a key, a password or any content.

#include <QLoggingCategory>

namespace tw::ui {

Q_DECLARE_LOGGING_CATEGORY(lcUi)

} // namespace tw::ui
