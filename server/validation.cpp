/*
 * Text and format checks for request fields, with lengths counted in characters and not in bytes.
 */
#include "server/validation.h"

#include "crypto/encoding.h"
#include "protocol/error_codes.h"

#include <regex>

namespace tw::server {

namespace errors = protocol::errors;

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, and only
        // C3 counts, giving 1.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    // For "aé" (61 C3 A9) and 2 bytes, text[2] is a continuation byte, so the end steps back to 1
    // and the result is "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // text[end] continues the character before it
    }
    return text.substr(0, end);
}

std::string requireName(const Call& call, const char* field, std::size_t minimum,
                        std::size_t maximum, const std::string& message) {
    const auto value = bodyOptionalString(call, field);
    // A missing field counts as an empty text, so it passes only when `minimum` is 0.
    std::string name = value ? trimmed(*value) : std::string();
    const std::size_t length = characterCount(name);
    if (length < minimum || length > maximum) {
        fail(400, errors::kInvalidField, message);
    }
    return name;
}

bool isPublicKey(const std::string& text) {
    const QByteArray bytes = crypto::fromBase64(text);
    // The last character of 32 encoded bytes has two spare bits, so several texts can decode to
    // one key. Encoding again accepts just one of them, which lets keys be compared as text.
    return bytes.size() == 32 && crypto::toBase64(bytes) == text;
}

bool isUuid(const std::string& text) {
    // Lower-case digits only; the version and variant digits are not checked.
    static const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return std::regex_match(text, shape);
}

} // namespace tw::server
