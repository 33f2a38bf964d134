/*
 * Keeps secrets as generic credentials in the Windows Credential Manager, one per name, with the
 * value stored as UTF-16LE. Writing encodes the UTF-8 text, checks each field against its limit
 * and hands the record to Windows; reading fetches the record by its target name and decodes it
 * strictly. A missing credential is an ordinary result for reading and removing, while other
 * Windows errors become a CredentialError. The two blob converters touch no Windows API and work
 * on plain bytes.
 */
#include "host/windows_credential_store.h"

// windows.h must come before the other Windows headers.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "build_config.h"

namespace tw::host {

namespace {

// mingw's wincred.h says 512; the limit Windows applies is 2560 bytes.
constexpr std::size_t kMaxBlobBytes = 2560;
constexpr std::size_t kMaxUserNameBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxCommentBytes = 256;

// Widens each char by itself, which is right for ASCII only; a UTF-8 sequence would become several
// wrong characters.
std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end()); // names are ASCII by rule
}

// The key of a credential: name "session" with service "tarnwell.orvikworks" gives
// "session.tarnwell.orvikworks".
std::wstring targetOf(const std::string& service, const std::string& name) {
    return widen(name + "." + service);
}

std::wstring commentOf(const std::string& service, const std::string& name) {
    return widen(std::string(build::kProductName) + " " + build::kVersion + ", " + service + ", " +
                 name);
}

// For "password" and 2560 this builds the same text as kValueTooLongText, so callers see one
// message whichever check refuses the value.
void checkLimit(const char* attribute, std::size_t bytes, std::size_t limit) {
    if (bytes > limit) {
        throw CredentialError(std::string("Attribute '") + attribute +
                              "' is longer than platform limit of " + std::to_string(limit) +
                              " chars");
    }
}

[[noreturn]] void raise(DWORD code) {
    // A missing logon session means the store cannot be reached at all, so it gets the no-access
    // prefix.
    if (code == ERROR_NO_SUCH_LOGON_SESSION) {
        throw CredentialError(kNoAccessPrefix + windowsErrorText(code));
    }
    throw CredentialError(kFailurePrefix + windowsErrorText(code));
}

} // namespace

std::string windowsErrorText(unsigned long code) {
    switch (code) {
    case 87:
        return "Windows ERROR_INVALID_PARAMETER";
    case 1004:
        return "Windows ERROR_INVALID_FLAGS";
    case 1168:
        return "Windows ERROR_NOT_FOUND";
    case 1312:
        return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 2202:
        return "Windows ERROR_BAD_USERNAME";
    default:
        return "Windows error code " + std::to_string(code);
    }
}

// Returns nullopt for malformed UTF-16 and does not patch in replacement characters. Size 0 skips
// the loop and gives an empty text, so a null blob is not read.
std::optional<std::string> decodeUtf16Blob(const std::uint8_t* blob, std::size_t size) {
    if (size % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < size; i += 2) {
        // Low byte first: 0x41 0x00 gives 0x0041.
        std::uint32_t unit = blob[i] | (blob[i + 1] << 8);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt; // a low surrogate without its high one
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The low surrogate takes bytes i + 2 and i + 3; this test keeps both reads inside the
            // blob.
            if (i + 3 >= size) {
                return std::nullopt; // a high surrogate at the end
            }
            const std::uint32_t low = blob[i + 2] | (blob[i + 3] << 8);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // D83D DD11 gives 0x10000 + (0x3D << 10) + 0x111 = 0x1F511. The extra step of 2 then
            // skips the low surrogate.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            // For é (U+00E9): 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
            out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (unit < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (unit >> 18)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return out;
}

std::vector<std::uint8_t> encodeUtf16Blob(const std::string& utf8) {
    std::vector<std::uint8_t> blob;
    const auto put = [&](std::uint32_t unit) {
        blob.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        blob.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = b0;
        std::size_t length = 1;
        // Tested from the highest lead byte down, because a four-byte lead also passes the lower
        // bounds.
        if (b0 >= 0xF0) {
            length = 4;
            cp = b0 & 0x07;
        } else if (b0 >= 0xE0) {
            length = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xC0) {
            length = 2;
            cp = b0 & 0x1F;
        }
        // The second condition stops a sequence cut off at the end from reading past the text.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (cp >= 0x10000) {
            // The reverse of the decoder: 0x1F511 leaves 0xF511, whose upper bits 0x3D give D83D
            // and lower ten bits 0x111 give DD11.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return blob;
}

std::optional<std::string> WindowsCredentialStore::read(const std::string& name) {
    const std::wstring target = targetOf(m_service, name);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        // Fetched at once, since a later API call could overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return std::nullopt;
        }
        raise(code);
    }
    auto text = decodeUtf16Blob(credential->CredentialBlob, credential->CredentialBlobSize);
    // Freed before the encoding check, so the throw below does not leak the record.
    CredFree(credential);
    if (!text) {
        throw CredentialError(kBadEncodingText);
    }
    return text;
}

void WindowsCredentialStore::write(const std::string& name, const std::string& value) {
    std::wstring target = targetOf(m_service, name);
    std::wstring userName = widen(name);
    std::wstring comment = commentOf(m_service, name);
    std::vector<std::uint8_t> blob = encodeUtf16Blob(value);
    // Limits are in bytes, and a wchar_t takes two on Windows.
    checkLimit("user", userName.size() * 2, kMaxUserNameBytes);
    checkLimit("target", target.size() * 2, kMaxTargetBytes);
    checkLimit("comment", comment.size() * 2, kMaxCommentBytes);
    checkLimit("password", blob.size(), kMaxBlobBytes);

    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    // The record only points into these local buffers, so they must stay alive and unchanged until
    // CredWriteW returns.
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    // Outlasts the logon session, and can follow a roaming user to other computers.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.UserName = userName.data();
    // With flags 0, a credential of the same target and type is overwritten.
    if (!CredWriteW(&credential, 0)) {
        raise(GetLastError());
    }
}

void WindowsCredentialStore::remove(const std::string& name) {
    const std::wstring target = targetOf(m_service, name);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        // A name that is already gone counts as removed.
        if (code != ERROR_NOT_FOUND) {
            raise(code);
        }
    }
}

} // namespace tw::host
