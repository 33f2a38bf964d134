// Checks the secret commands against the Windows Credential Manager (run under
// Wine by scripts/test-windows). Ends with "N passed, M failed".

#include "host/secret_commands.h"
#include "host/windows_credential_store.h"
#include "host/windows_toast_notifier.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// windows.h must come before the other Windows headers.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

using namespace tw::host;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
    (ok ? passed : failed)++;
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// Gives the text of a CredentialError, or an empty string when the call succeeds, so tests can
// compare both outcomes the same way. Another exception type passes through and ends the program.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CredentialError& e) {
        return e.what();
    }
    return "";
}

// Writes straight through the Windows API, past the store's encoder, to plant blobs that the
// encoder would not produce. The const_casts are there because CREDENTIALW has writable pointers,
// though the call only reads through them.
void writeRawBlob(const std::wstring& target, const std::vector<std::uint8_t>& blob) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = const_cast<std::uint8_t*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    CredWriteW(&credential, 0);
}

} // namespace

int main() {
    SecretCommands secrets(std::make_shared<WindowsCredentialStore>());

    // The shortest name, one with both punctuation marks, and the longest at 64 characters.
    for (const std::string& name :
         {std::string("a"), std::string("Device-Keys_2"), std::string(64, 'n')}) {
        check(errorOf([&] { secrets.set(name, "v"); }).empty(), "valid name " + name);
        secrets.remove(name);
    }
    // Just outside the rule: lengths 0 and 65, then a dot, a space, a slash and a letter beyond
    // ASCII.
    for (const std::string& name :
         {std::string(""), std::string(65, 'n'), std::string("a.b"), std::string("a b"),
          std::string("a/b"), std::string("cl\xC3\xA9")}) {
        check(errorOf([&] { (void)secrets.get(name); }) == "nom de secret invalide",
              "invalid name " + name);
    }

    // Needs a credential store that holds no "session" entry when the program starts.
    check(!secrets.get("session").has_value(), "missing reads as null");
    check(errorOf([&] { secrets.remove("session"); }).empty(),
          "removing a missing secret succeeds");
    secrets.set("session", "premier");
    // One-, two- and four-byte UTF-8 sequences in one value, so both conversions take the
    // surrogate path as well.
    secrets.set("session", "second \xC3\xA9\xF0\x9F\x94\x91");
    check(secrets.get("session") == std::optional<std::string>("second \xC3\xA9\xF0\x9F\x94\x91"),
          "replace");
    // An empty value must stay distinct from a missing one: text of length zero, not an empty
    // optional.
    secrets.set("vide", "");
    check(secrets.get("vide") == std::optional<std::string>(""), "empty value reads as empty text");

    // The stored record.
    PCREDENTIALW credential = nullptr;
    check(CredReadW(L"session.tarnwell.orvikworks", CRED_TYPE_GENERIC, 0, &credential) == TRUE,
          "target name");
    if (credential) {
        check(credential->Persist == CRED_PERSIST_ENTERPRISE, "enterprise persistence");
        check(std::wstring(credential->UserName) == L"session", "user name");
        check(credential->Comment && std::wstring(credential->Comment).size() <= 256, "comment");
        // Ten UTF-16 units, so 20 bytes: seven for "second ", one for é and a surrogate pair for
        // the last character.
        const auto blob = encodeUtf16Blob("second \xC3\xA9\xF0\x9F\x94\x91");
        check(credential->CredentialBlobSize == blob.size() &&
                  std::equal(blob.begin(), blob.end(), credential->CredentialBlob),
              "UTF-16LE blob");
        CredFree(credential);
    }

    // 1280 units fill the 2560 bytes exactly. One more is refused before the store is touched, so
    // the next read still finds this value.
    const std::string longest(1280, 'k');
    check(errorOf([&] { secrets.set("long", longest); }).empty(), "1280 units stored");
    check(errorOf([&] { secrets.set("long", longest + "k"); }) ==
              "Attribute 'password' is longer than platform limit of 2560 chars",
          "1281 units refused");
    check(secrets.get("long") == std::optional<std::string>(longest),
          "refused value leaves the old one");

    // Three bytes cannot be split into 16-bit units.
    writeRawBlob(L"odd.tarnwell.orvikworks", {0x41, 0x00, 0x42});
    check(errorOf([&] { (void)secrets.get("odd"); }) == "Password cannot be UTF-8 encoded",
          "odd-length blob");
    // In little-endian order these are 0x0041 and 0xD800, a high surrogate with nothing after it.
    writeRawBlob(L"lone.tarnwell.orvikworks", {0x41, 0x00, 0x00, 0xD8});
    check(errorOf([&] { (void)secrets.get("lone"); }) == "Password cannot be UTF-8 encoded",
          "unpaired surrogate");

    secrets.remove("session");
    check(!secrets.get("session").has_value(), "removed");
    // Code 5 has no name in the table and shows the fallback text; 1312 has one.
    check(windowsErrorText(5) == "Windows error code 5" &&
              windowsErrorText(1312) == "Windows ERROR_NO_SUCH_LOGON_SESSION",
          "system error texts");

    // Toasts: the XML is escaped; showing one never crashes, whether or not this
    // system (Wine has no Windows.UI.Notifications) can display it.
    check(toastXml(L"A&B", L"<x>") == L"<toast><visual><binding "
                                      L"template=\"ToastGeneric\"><text>A&amp;B</"
                                      L"text><text>&lt;x&gt;</text></binding></visual></toast>",
          "toast XML");
    // Printed and not counted as a check, since the answer depends on the system.
    std::printf("toast shown by this system: %s\n",
                showToast("Tarnwell", "Nouveau message chiffré") ? "yes" : "no");
    // A press on a toast opens its group, on the main thread, while the notifier
    // lives; a press that comes after it went reaches nothing.
    std::vector<std::function<void()>> posted; // stands for the main thread's queue
    std::vector<std::string> opened;
    // Declared outside the block so that it outlives the notifier made inside.
    std::function<bool()> latePress;
    {
        ToastNotifier notifier([&posted](std::function<void()> call) { posted.push_back(call); });
        notifier.onActivated([&opened](const std::string& groupId) { opened.push_back(groupId); });
        notifier.notify({"Tarnwell", "Nouveau message chiffré", "groupe-1"}); // must not crash
        // The press only queues a call; opened stays empty until the test runs that call, as the
        // main thread would.
        const bool answered = toastPress(notifier, "groupe-1")();
        check(answered && posted.size() == 1 && opened.empty(), "press posted to the main thread");
        posted.front()();
        check(opened == std::vector<std::string>{"groupe-1"}, "press opens its group");
        // Made while the notifier lives but run after the block has destroyed it.
        latePress = toastPress(notifier, "groupe-2");
    }
    // Drops the call already run, so that an empty queue below proves the late press added
    // nothing. The single entry in opened is from the first press.
    posted.clear();
    check(latePress() && posted.empty() && opened.size() == 1, "late press reaches nothing");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
