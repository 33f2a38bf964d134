/*
 * Defines the server's log category; info messages stay off unless enabled.
 */
#include "server/logging.h"

namespace tw::server {

Q_LOGGING_CATEGORY(lcServer, "tw.server", QtWarningMsg)

} // namespace tw::server
