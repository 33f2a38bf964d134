/*
 * Maps the session and the last device to and from JSON, with one field table per record for both
 * directions, and reads member lists entry by entry. usableMembers() nests two try blocks so that
 * an error is dropped at the level where it occurs.
 */
#include "net/records.h"

#include "core/error.h"
#include "core/json_fields.h"
#include "crypto/encoding.h"

namespace tw::net {

namespace {

using json::fields;
using json::required;

// These strings are the keys of stored records: with one renamed, a session saved earlier would
// lack a required field.
const auto kSessionFields =
    fields(required("token", &Session::token), required("userId", &Session::userId),
           required("deviceId", &Session::deviceId), required("username", &Session::username));
const auto kLastDeviceFields = fields(required("username", &LastDevice::username),
                                      required("deviceId", &LastDevice::deviceId));

} // namespace

Json Session::toJson() const {
    return json::writeFields(*this, kSessionFields);
}

Session Session::fromJson(const Json& j) {
    return json::readFields<Session>(j, "Session", kSessionFields);
}

Json LastDevice::toJson() const {
    return json::writeFields(*this, kLastDeviceFields);
}

LastDevice LastDevice::fromJson(const Json& j) {
    return json::readFields<LastDevice>(j, "LastDevice", kLastDeviceFields);
}

std::vector<Member> usableMembers(const Json& json) {
    if (!json.is_array()) {
        throw Error("Donnée invalide : membres attendu comme liste");
    }
    const auto isKey = [](const std::string& base64) {
        // The length counts decoded bytes: 44 characters of padded base64 make 32.
        return crypto::fromBase64(base64).size() == 32;
    };
    std::vector<Member> members;
    for (const Json& item : json) {
        if (!item.is_object()) {
            continue;
        }
        try {
            Json shell = item;
            // The devices are taken out of the copy so that a bad one cannot fail the whole
            // member; the loop below reads them from `item`.
            shell.erase("devices");
            Member member = Member::fromJson(shell);
            if (const auto devices = item.find("devices");
                devices != item.end() && devices->is_array()) {
                for (const Json& device : *devices) {
                    try {
                        MemberDevice parsed = MemberDevice::fromJson(device);
                        // Of three devices, one with a 31-byte key, the member keeps two; with
                        // none left it still stays in the list.
                        if (isKey(parsed.signPk) && isKey(parsed.boxPk)) {
                            member.devices.push_back(std::move(parsed));
                        }
                    } catch (const Error&) {
                        // A malformed device is not a recipient and vouches for nothing.
                    }
                }
            }
            members.push_back(std::move(member));
        } catch (const Error&) {
            // A malformed member is left out.
        }
    }
    return members;
}

} // namespace tw::net
