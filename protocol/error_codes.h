#pragma once

// The machine codes of the server's error answers ({"error": CODE, "message":
// the French text shown as it is}), one name each for the server that sends
// them and the client that acts on some of them.

namespace tw::protocol::errors {

inline constexpr const char* kAccountSuspended = "ACCOUNT_SUSPENDED";
inline constexpr const char* kAlreadyDecided = "ALREADY_DECIDED";
inline constexpr const char* kAlreadyMember = "ALREADY_MEMBER";
inline constexpr const char* kBadRequest = "BAD_REQUEST";
inline constexpr const char* kCguRequired = "CGU_REQUIRED";
inline constexpr const char* kCguVersion = "CGU_VERSION";
inline constexpr const char* kForbidden = "FORBIDDEN";
inline constexpr const char* kInternal = "INTERNAL";
inline constexpr const char* kInvalidBody = "INVALID_BODY";
inline constexpr const char* kInvalidCode = "INVALID_CODE";
inline constexpr const char* kInvalidCredentials = "INVALID_CREDENTIALS";
inline constexpr const char* kInvalidDevice = "INVALID_DEVICE";
inline constexpr const char* kInvalidField = "INVALID_FIELD";
inline constexpr const char* kInvalidUsername = "INVALID_USERNAME";
inline constexpr const char* kLastAdmin = "LAST_ADMIN";
inline constexpr const char* kMessageIdTaken = "MESSAGE_ID_TAKEN";
inline constexpr const char* kMethodNotAllowed = "METHOD_NOT_ALLOWED";
inline constexpr const char* kNotFound = "NOT_FOUND";
inline constexpr const char* kRecipientsChanged = "RECIPIENTS_CHANGED";
inline constexpr const char* kTooLarge = "TOO_LARGE";
inline constexpr const char* kTooManyAttempts = "TOO_MANY_ATTEMPTS";
// Beyond a user's posting limits: the answer's Retry-After says when to try again.
inline constexpr const char* kRateLimited = "RATE_LIMITED";
inline constexpr const char* kUnauthenticated = "UNAUTHENTICATED";
inline constexpr const char* kUnavailable = "UNAVAILABLE";
inline constexpr const char* kUpgradeRequired = "UPGRADE_REQUIRED";
inline constexpr const char* kUsernameTaken = "USERNAME_TAKEN";
inline constexpr const char* kWeakPassword = "WEAK_PASSWORD";

} // namespace tw::protocol::errors
