#pragma once

// The bodies of the protocol's requests: the client builds them here, and the
// server reads their fields by these names (with checks of its own, so that
// each refusal says exactly what is wrong).

#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::protocol::bodies {

// The version of the terms of use a registration accepts.
inline constexpr const char* kCguVersion = "2026-11-23";

// Field names.
inline constexpr const char* kUsername = "username";
inline constexpr const char* kDisplayName = "displayName";
inline constexpr const char* kPassword = "password";
inline constexpr const char* kAcceptCgu = "acceptCgu";
inline constexpr const char* kCguVersionField = "cguVersion";
inline constexpr const char* kDevice = "device";
inline constexpr const char* kDeviceId = "deviceId";
inline constexpr const char* kDeviceName = "name";
inline constexpr const char* kSignPk = "signPk";
inline constexpr const char* kBoxPk = "boxPk";
inline constexpr const char* kCode = "code";
inline constexpr const char* kOrgName = "orgName";
inline constexpr const char* kCommunityName = "communityName";
inline constexpr const char* kNetwork = "network";
inline constexpr const char* kPhone = "phone";
inline constexpr const char* kApprove = "approve";
inline constexpr const char* kHistoryShare = "historyShare";
inline constexpr const char* kRole = "role";
inline constexpr const char* kGroupName = "name";
inline constexpr const char* kIds = "ids";
// A message post: its envelope's fields (crypto/records.h), and these.
inline constexpr const char* kKind = "kind";
inline constexpr const char* kToUserId = "toUserId";
inline constexpr const char* kKeys = "keys";

// The device a registration or a sign-in makes or names.
struct DeviceClaim {
    std::string name;
    std::string signPk;
    std::string boxPk;
};

[[nodiscard]] Json registration(const std::string& username, const std::string& displayName,
                                const std::string& password, const DeviceClaim& device);
[[nodiscard]] Json signIn(const std::string& username, const std::string& password,
                          const DeviceClaim& device, const std::optional<std::string>& deviceId);
[[nodiscard]] Json joinWithCode(const std::string& code);
[[nodiscard]] Json redeemOrgInvite(const std::string& code, const std::string& orgName);
[[nodiscard]] Json decision(bool approve);
[[nodiscard]] Json historyShare(const std::string& value);
[[nodiscard]] Json role(const std::string& role);
[[nodiscard]] Json newGroup(const std::string& name);
[[nodiscard]] Json communityPurchase(const std::string& communityName, const std::string& orgName,
                                     const std::string& network, const std::string& phone);
[[nodiscard]] Json acknowledgement(const std::vector<std::string>& ids);

} // namespace tw::protocol::bodies
