#pragma once

#include "host/notifier.h"

#include <functional>
#include <memory>
#include <string>

namespace tw::host {

// Windows toast notifications attributed to the application identifier, shown
// from one background thread of their own; every failure is dropped. A press on
// a toast comes back through `toMainThread` (the program posts it to Qt's event
// loop) and opens the toast's group.
class ToastNotifier final : public Notifier {
public:
    using Dispatch = std::function<void(std::function<void()>)>;

    explicit ToastNotifier(Dispatch toMainThread);
    ~ToastNotifier() override;
    ToastNotifier(const ToastNotifier&) = delete;
    ToastNotifier& operator=(const ToastNotifier&) = delete;

    void notify(const Notification& notification) override;

    // What the relay from a press calls, on the main thread.
    void deliverPress(const std::string& groupId) const { activated(groupId); }

    struct Relay;
    struct Worker;

private:
    std::shared_ptr<Relay> m_relay;
    std::unique_ptr<Worker> m_worker;
    friend std::function<bool()> toastPress(ToastNotifier& notifier, const std::string& groupId);
};

// Shows one toast and waits for the system's answer: whether it was handed over.
bool showToast(const std::string& title, const std::string& body);

// The toast's XML, with the texts escaped.
[[nodiscard]] std::wstring toastXml(const std::wstring& title, const std::wstring& body);

// A press on a toast about `groupId`, delivered through the same COM handler a
// shown toast is given; still callable once the notifier is gone. For the checks
// of a system that cannot show toasts (Wine). True when the handler answered.
[[nodiscard]] std::function<bool()> toastPress(ToastNotifier& notifier, const std::string& groupId);

} // namespace tw::host
