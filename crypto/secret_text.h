#pragma once

#include <string>
#include <string_view>

namespace tw::crypto {

// A text that holds secret material (a private key in base64, a vault entry) and
// is wiped when it goes away or is overwritten. Taking a std::string by value
// lets callers move their text in without leaving a copy behind.
class SecretText {
public:
    SecretText() = default;
    SecretText(std::string text) // NOLINT(google-explicit-constructor): moved in, never copied
        : m_text(std::move(text)) {}
    SecretText(const char* text)
        : m_text(text) {}
    ~SecretText();

    SecretText(const SecretText& other)
        : m_text(other.m_text) {}
    SecretText(SecretText&& other) noexcept
        : m_text(std::move(other.m_text)) {}
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;

    [[nodiscard]] const std::string& str() const { return m_text; }
    [[nodiscard]] std::string_view view() const { return m_text; }
    [[nodiscard]] bool empty() const { return m_text.empty(); }
    // For writers that fill the text in place after reserving its final size.
    [[nodiscard]] std::string& buffer() { return m_text; }

    friend bool operator==(const SecretText&, const SecretText&) = default;

private:
    std::string m_text;
};

} // namespace tw::crypto
