/*
 * Wraps a title, body and group id into JSON and awaits the host's notification command, unless
 * the window has focus or there is no bridge.
 */
#include "ui/desktop_notification.h"

namespace tw::ui {

namespace {

Json notifyArgs(const std::string& title, const std::string& body, const std::string& groupId) {
    return Json{{"options", {{"title", title}, {"body", body}, {"groupId", groupId}}}};
}

} // namespace

// Parameters are taken by value so that the coroutine owns them across its suspension.
QCoro::Task<void> notifyIfUnfocused(std::shared_ptr<storage::HostCommands> bridge,
                                    bool windowHasFocus, std::string title, std::string body,
                                    std::string groupId) {
    if (windowHasFocus || !bridge) {
        co_return;
    }
    Json args = notifyArgs(title, body, groupId);
    try {
        co_await bridge->invokeHost("plugin:notification|notify", std::move(args));
    } catch (const std::exception&) {
        // Refused or failed: the user simply sees no notification.
    }
}

} // namespace tw::ui
