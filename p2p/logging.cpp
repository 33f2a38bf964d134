/*
 * Defines the category whose debug lines stay silent by default.
 */
#include "p2p/logging.h"

namespace tw::p2p {

Q_LOGGING_CATEGORY(lcP2p, "tw.p2p", QtWarningMsg)

} // namespace tw::p2p
