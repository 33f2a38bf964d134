#pragma once

#include "host/notifier.h"

namespace tw::host {

// Windows toast notifications attributed to the application identifier. Each is
// shown from its own background thread; every failure is dropped.
class ToastNotifier final : public Notifier {
public:
    void notify(const Notification& notification) override;
};

// Shows one toast and waits for the system's answer: whether it was handed over.
bool showToast(const std::string& title, const std::string& body);

// The toast's XML, with the texts escaped.
[[nodiscard]] std::wstring toastXml(const std::wstring& title, const std::wstring& body);

} // namespace tw::host
