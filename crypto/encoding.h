#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <string>
#include <string_view>

namespace tw::crypto {

// Standard base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
[[nodiscard]] std::string toBase64(QByteArrayView bytes);

// Lenient decoder: every character outside A–Z a–z 0–9 + / is dropped, the result
// has floor(3n/4) bytes for the n characters kept, and leftover low bits are
// ignored. Never fails.
[[nodiscard]] QByteArray fromBase64(std::string_view text);

// A random version-4 UUID in lower-case hexadecimal with dashes (36 characters).
[[nodiscard]] std::string newMessageId();

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(QByteArrayView bytes);

// Incremental SHA-256 for data that arrives in pieces (a document's chunks).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(QByteArrayView bytes);
    // Ends the computation; the object must not be updated afterwards.
    [[nodiscard]] std::string finalHex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Lower-case hexadecimal of the bytes.
[[nodiscard]] std::string toHex(QByteArrayView bytes);

} // namespace tw::crypto
