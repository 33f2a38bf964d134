#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tw::crypto {

// Owns secret bytes (a private key, a message key) and wipes them when it goes
// away or is overwritten, so key material does not linger in freed memory.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(qsizetype size)
        : m_bytes(size, '\0') {}
    explicit SecretBytes(QByteArrayView bytes)
        : m_bytes(bytes.data(), bytes.size()) {}
    ~SecretBytes() { wipe(); }

    SecretBytes(const SecretBytes& other)
        : m_bytes(other.m_bytes.data(), other.m_bytes.size()) {}
    SecretBytes(SecretBytes&& other) noexcept
        : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    [[nodiscard]] unsigned char* data() { return reinterpret_cast<unsigned char*>(m_bytes.data()); }
    [[nodiscard]] const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(m_bytes.constData());
    }
    [[nodiscard]] qsizetype size() const { return m_bytes.size(); }
    [[nodiscard]] QByteArrayView view() const { return m_bytes; }

private:
    void wipe() noexcept;

    QByteArray m_bytes; // never shared: every copy is deep, so wiping one copy is safe
};

// Wipes a text that held secret material (a base64 private key).
void wipe(std::string& text) noexcept;

} // namespace tw::crypto
