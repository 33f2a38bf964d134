#pragma once

#include "server/http.h"

#include <string>
#include <string_view>

namespace tw::server {

// Number of characters (code points) of a UTF-8 text.
[[nodiscard]] std::size_t characterCount(std::string_view text);
[[nodiscard]] std::string trimmed(std::string_view text);
[[nodiscard]] std::string lowerAscii(std::string_view text);
// The longest start of a UTF-8 text within `maxBytes` that ends between two characters.
[[nodiscard]] std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// A required text of at least `minimum` characters once trimmed (and at most
// `maximum`); answers 400 with `message` otherwise.
std::string requireName(const Call& call, const char* field, std::size_t minimum,
                        std::size_t maximum, const std::string& message);
// A base64 public key of exactly 32 bytes in canonical form.
[[nodiscard]] bool isPublicKey(const std::string& text);
[[nodiscard]] bool isUuid(const std::string& text);

} // namespace tw::server
