/*
 * Defines the host's logging category, which by default drops messages below warnings.
 */
#include "host/logging.h"

namespace tw::host {

Q_LOGGING_CATEGORY(lcHost, "tw.host", QtWarningMsg)

} // namespace tw::host
