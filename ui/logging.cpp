/*
 * Defines the category; debug and info messages are off by default.
 */
#include "ui/logging.h"

namespace tw::ui {

Q_LOGGING_CATEGORY(lcUi, "tw.ui", QtWarningMsg)

} // namespace tw::ui
