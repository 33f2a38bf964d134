#pragma once

#include <string>
#include <string_view>

namespace tw::net {

// A user name as accounts are matched: every letter in lower case, accented and
// non-Latin ones included ("ÉLODIE" and "élodie" are one account).
[[nodiscard]] std::string lowerCaseIdentifier(std::string_view text);

} // namespace tw::net
