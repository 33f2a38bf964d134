#pragma once

#include "storage/history_search.h"

#include <QByteArrayView>

#include <stop_token>
#include <string>
#include <vector>

namespace tw::storage {

// Searches one history file through a read-only connection of its own: the rows
// of the chosen groups by time, newest first, each opened and matched until the
// limit is reached or `stop` is requested. Safe on any thread; the file may be
// written meanwhile (the search reads one snapshot). Throws tw::Error when the
// file cannot be read.
[[nodiscard]] std::vector<SearchHit> searchHistoryFile(const std::string& path, QByteArrayView key,
                                                       const HistorySearch& search,
                                                       const std::stop_token& stop);

} // namespace tw::storage
