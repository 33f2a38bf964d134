/*
 * Sets the threshold at warnings, which silences the qCInfo lines.
 */
#include "net/logging.h"

namespace tw::net {

Q_LOGGING_CATEGORY(lcNet, "tw.net", QtWarningMsg)

} // namespace tw::net
