#pragma once

#include "storage/host_commands.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace tw::ui {

// Asks the host for a desktop notification about a group when the window lacks
// the focus (tested once, by the caller, at the moment of the call); pressing it
// opens that group. Outside the host (no bridge) nothing happens; every failure
// is dropped: a notification must never disturb the flow of messages.
QCoro::Task<void> notifyIfUnfocused(std::shared_ptr<storage::HostCommands> bridge,
                                    bool windowHasFocus, std::string title, std::string body,
                                    std::string groupId);

} // namespace tw::ui
