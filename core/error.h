#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// A failure whose what() is the French text shown to the user.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message)
        : std::runtime_error(message) {}
};

// A received envelope that cannot be verified or opened.
class EnvelopeError : public Error {
public:
    explicit EnvelopeError(const std::string& message)
        : Error(message) {}
};

} // namespace tw
