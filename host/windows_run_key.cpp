/*
 * Turns argument lists into one quoted command line, and keeps such lines as named string values
 * under the current user's Run key. The registry functions share no state: each opens the key
 * through OpenKey with the one right it needs, looks at error() before key(), and leaves the
 * closing to the destructor. has and valueOf turn a failure into false or an empty string, while
 * set and remove return the Win32 code.
 */
#include "host/windows_run_key.h"

#include <windows.h>

namespace tw::host::runkey {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The key, opened for `access`, closed with the object.
class OpenKey {
public:
    // Creating also opens a key that exists; a plain open reports a missing one as
    // ERROR_FILE_NOT_FOUND, which remove relies on.
    OpenKey(REGSAM access, bool create) {
        m_error = create ? RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, access,
                                           nullptr, &m_key, nullptr)
                         : RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &m_key);
    }
    ~OpenKey() {
        if (m_error == ERROR_SUCCESS) {
            RegCloseKey(m_key);
        }
    }
    // A copy would close the same handle twice.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    [[nodiscard]] long error() const { return m_error; }
    [[nodiscard]] HKEY key() const { return m_key; }

private:
    HKEY m_key = nullptr;
    long m_error = ERROR_SUCCESS;
};

} // namespace

std::wstring commandLine(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty()) {
            line += L' ';
        }
        // Backslashes count only before a quote: doubled there, and a quote escaped.
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Before a quote, n backslashes become 2n + 1: one backslash and a quote come out as
            // three backslashes and a quote. Before another character they stay n.
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        // The closing quote follows, so a path ending in one backslash must end in two, or the
        // last would escape that quote.
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

bool has(const std::wstring& name) {
    const OpenKey run(KEY_QUERY_VALUE, false);
    return run.error() == ERROR_SUCCESS &&
           RegQueryValueExW(run.key(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
}

std::wstring valueOf(const std::wstring& name) {
    const OpenKey run(KEY_QUERY_VALUE, false);
    DWORD type = 0;
    DWORD bytes = 0;
    if (run.error() != ERROR_SUCCESS ||
        RegQueryValueExW(run.key(), name.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    // Five characters stored with their terminator take 12 bytes: 7 units here, cut to 6, then to
    // 5 by the loop. A value that grew since the first query fails the second and gives an empty
    // string.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(run.key(), name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return value;
}

long set(const std::wstring& name, const std::wstring& command) {
    const OpenKey run(KEY_SET_VALUE, true);
    if (run.error() != ERROR_SUCCESS) {
        return run.error();
    }
    // The size is in bytes and includes the terminating null.
    return RegSetValueExW(run.key(), name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

long remove(const std::wstring& name) {
    const OpenKey run(KEY_SET_VALUE, false);
    if (run.error() == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (run.error() != ERROR_SUCCESS) {
        return run.error();
    }
    const long error = RegDeleteValueW(run.key(), name.c_str());
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

} // namespace tw::host::runkey
