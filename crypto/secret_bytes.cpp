/*
 * Overwrites secret bytes and texts with zeros before their storage is emptied or replaced, using
 * sodium_memzero because a compiler may drop an ordinary memset. The assignments share one order:
 * rule out self-assignment, wipe, then take the new content.
 */
#include "crypto/secret_bytes.h"

#include "crypto/secret_text.h"

#include <sodium.h>
#include <string>

namespace tw::crypto {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe();
        // A plain QByteArray copy would share its buffer, and data() in wipe() would then detach
        // and zero a fresh copy instead of the shared bytes.
        m_bytes = QByteArray(other.m_bytes.data(), other.m_bytes.size());
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

void SecretBytes::wipe() noexcept {
    if (!m_bytes.isEmpty()) {
        sodium_memzero(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
    }
    m_bytes.clear();
}

void wipe(std::string& text) noexcept {
    if (!text.empty()) {
        sodium_memzero(text.data(), text.size());
    }
    text.clear();
}

SecretText::~SecretText() {
    wipe(m_text);
}

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        wipe(m_text);
        m_text = other.m_text;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe(m_text);
        m_text = std::move(other.m_text);
    }
    return *this;
}

} // namespace tw::crypto
