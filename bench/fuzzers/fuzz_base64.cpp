// fromBase64 must accept any text, give floor(3n/4) bytes for the n alphabet
// characters it keeps, and re-encode canonically.

#include "crypto/encoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QByteArray decoded = tw::crypto::fromBase64(text);

    std::size_t kept = 0;
    for (const char c : text) {
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '+' || c == '/';
        kept += inAlphabet ? 1 : 0;
    }
    if (static_cast<std::size_t>(decoded.size()) != kept * 3 / 4) {
        std::abort();
    }
    if (tw::crypto::fromBase64(tw::crypto::toBase64(decoded)) != decoded) {
        std::abort();
    }
    return 0;
}
