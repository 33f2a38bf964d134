#pragma once

#include "build_config.h"

#include <string>

namespace tw::host {

using build::kApplicationId;
using build::kProductName;

// Hands desktop notifications to the operating system without waiting for them.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

} // namespace tw::host
