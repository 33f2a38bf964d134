#pragma once

// The user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run): the
// programs Windows starts at each of the person's sessions. Plain Win32, so that
// it is checked under Wine without Qt.

#include <string>
#include <vector>

namespace tw::host::runkey {

// The command line that gives back these arguments to CommandLineToArgvW.
[[nodiscard]] std::wstring commandLine(const std::vector<std::wstring>& arguments);

[[nodiscard]] bool has(const std::wstring& name);
[[nodiscard]] std::wstring valueOf(const std::wstring& name);
// The Win32 error, 0 when done.
[[nodiscard]] long set(const std::wstring& name, const std::wstring& command);
// Removing a value that is not there is no failure.
[[nodiscard]] long remove(const std::wstring& name);

} // namespace tw::host::runkey
