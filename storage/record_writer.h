#pragma once

// The stored text of a record, written straight into one string: byte for byte
// what json::dump(message.toJson()) gives, without building the JSON value first.

#include "storage/local_message.h"

#include <string>

namespace tw::storage {

[[nodiscard]] std::string recordText(const LocalMessage& message);

} // namespace tw::storage
