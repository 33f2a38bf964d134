#pragma once

#include <string>

namespace tw::host {

inline constexpr const char* kApplicationId = "works.orvik.tarnwell";
inline constexpr const char* kProductName = "Tarnwell";

// Hands desktop notifications to the operating system without waiting for them.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

} // namespace tw::host
