// Checks the Run key under Wine (scripts/test-windows): the command line comes
// back argument for argument through CommandLineToArgvW, and the value is
// written, read and removed. Ends with "N passed, M failed".

#include "host/windows_run_key.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>
// shellapi.h after windows.h
#include <shellapi.h>

using namespace tw::host;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char* what) {
    (ok ? passed : failed)++;
    if (!ok) {
        std::printf("FAILED: %s\n", what);
    }
}

std::vector<std::wstring> splitBack(const std::wstring& line) {
    int count = 0;
    // A program name first, as Windows passes it.
    const std::wstring full = L"prog.exe " + line;
    wchar_t** parts = CommandLineToArgvW(full.c_str(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(parts[i]);
    }
    LocalFree(parts);
    return arguments;
}

} // namespace

int main() {
    const std::vector<std::vector<std::wstring>> commands = {
        {L"C:\\Program Files\\Tarnwell\\tarnwell.exe", L"--hidden"},
        {L"C:\\Users\\Awa N'Diaye\\tarnwell.exe", L"--hidden", L"--profile", L"deux"},
        {L"C:\\dossier\\", L"a \"cité\"", L"fin\\\\"},
    };
    for (const auto& arguments : commands) {
        check(splitBack(runkey::commandLine(arguments)) == arguments, "command line round trip");
    }

    const std::wstring name = L"works.orvik.tarnwell-essai";
    const std::wstring command = runkey::commandLine(commands[1]);
    check(runkey::remove(name) == 0, "removing an absent value");
    check(!runkey::has(name), "absent at first");
    check(runkey::set(name, command) == 0, "value written");
    check(runkey::has(name), "value present");
    check(runkey::valueOf(name) == command, "value read back");
    check(runkey::remove(name) == 0, "value removed");
    check(!runkey::has(name), "value gone");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
