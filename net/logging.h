#pragma once

// tw.net: why a request or the realtime channel failed (a refused certificate, a
// proxy, an answer that could not be read), for whoever debugs a company's
// network. Off by default (QT_LOGGING_RULES="tw.net.info=true" turns it on); it
// never carries a token, a key or any content.

#include <QLoggingCategory>

namespace tw::net {

Q_DECLARE_LOGGING_CATEGORY(lcNet)

} // namespace tw::net
