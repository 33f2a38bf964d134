/*
 * Turns plain values into the JSON bodies of the requests. Each builder is a pure function with no
 * state, and takes its keys from the header's constants, so that the names have a single source.
 */
#include "protocol/bodies.h"

namespace tw::protocol::bodies {

namespace {

// Shared by registration and signIn, so that a device claim has the same shape in both.
Json deviceJson(const DeviceClaim& device) {
    return Json{{kDeviceName, device.name}, {kSignPk, device.signPk}, {kBoxPk, device.boxPk}};
}

} // namespace

Json registration(const std::string& username, const std::string& displayName,
                  const std::string& password, const DeviceClaim& device) {
    // Acceptance is no parameter: a body built here says true for kCguVersion, so the user's
    // consent has to come before the call.
    return Json{{kUsername, username},           {kDisplayName, displayName},
                {kPassword, password},           {kAcceptCgu, true},
                {kCguVersionField, kCguVersion}, {kDevice, deviceJson(device)}};
}

Json signIn(const std::string& username, const std::string& password, const DeviceClaim& device,
            const std::optional<std::string>& deviceId) {
    Json body{{kUsername, username}, {kPassword, password}, {kDevice, deviceJson(device)}};
    // The id stands beside the "device" object, not within it.
    json::putOptional(body, kDeviceId, deviceId);
    return body;
}

Json joinWithCode(const std::string& code) {
    return Json{{kCode, code}};
}

Json redeemOrgInvite(const std::string& code, const std::string& orgName) {
    return Json{{kCode, code}, {kOrgName, orgName}};
}

Json decision(bool approve) {
    return Json{{kApprove, approve}};
}

Json historyShare(const std::string& value) {
    return Json{{kHistoryShare, value}};
}

Json role(const std::string& role) {
    return Json{{kRole, role}};
}

Json newGroup(const std::string& name) {
    return Json{{kGroupName, name}};
}

Json communityPurchase(const std::string& communityName, const std::string& orgName,
                       const std::string& network, const std::string& phone) {
    return Json{
        {kCommunityName, communityName}, {kOrgName, orgName}, {kNetwork, network}, {kPhone, phone}};
}

Json acknowledgement(const std::vector<std::string>& ids) {
    // The vector becomes a JSON array; no ids gives {"ids": []}.
    return Json{{kIds, ids}};
}

} // namespace tw::protocol::bodies
