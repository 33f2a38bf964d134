#pragma once

#include "build_config.h"

#include <functional>
#include <string>

namespace tw::host {

using build::kApplicationId;
using build::kProductName;

struct Notification {
    std::string title;
    std::string body;
    std::string groupId; // the group pressing the notification opens; may be empty
};

// Hands desktop notifications to the operating system without waiting for them,
// and tells when the person presses one that names a group.
class Notifier {
public:
    using Activation = std::function<void(const std::string& groupId)>;

    virtual ~Notifier() = default;
    virtual void notify(const Notification& notification) = 0;
    // Called on the main thread; an empty handler forgets the previous one.
    void onActivated(Activation handler) { m_activated = std::move(handler); }

protected:
    void activated(const std::string& groupId) const {
        if (m_activated && !groupId.empty()) {
            m_activated(groupId);
        }
    }

private:
    Activation m_activated;
};

} // namespace tw::host
