#pragma once

#include <string>
#include <string_view>

namespace tw::net {

// A user name as accounts are matched: every letter in lower case, accented and
// non-Latin ones included ("ÉLODIE" and "élodie" are one account).
[[nodiscard]] std::string lowerCaseIdentifier(std::string_view text);

// An invitation code for a company ("ENT-…") rather than for a group: decided on
// the code trimmed and in capitals, while the code itself is always sent as typed.
[[nodiscard]] bool isCompanyCode(std::string_view code);

} // namespace tw::net
