/*
 * Sets up one client and one peer whose messages are sealed with real keys, so tests can feed the
 * client genuine or altered deliveries. signIn() saves a session and opens the store; the member
 * list must then name the signing keys the deliveries were made with, unless a test wants a
 * mismatch. The server's side is scripted through its callbacks, of which acceptHello() fills one.
 * apiErrorOf() turns an expected throw into a value to check.
 */
#pragma once

// A signed-in client against the scripted server, with a peer device whose
// deliveries the tests make.

#include "client_device.h"
#include "common/wait_until.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "scripted_server.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace tw::test {

using tw::Json;
using tw::net::ApiError;
using Answer = ScriptedServer::Answer;

// Reconnection delays scaled down from 1 s / 30 s, and the wait before a post
// answered 503 is tried again from 1 s.
inline const tw::net::ClientTimings kFast{20, 600, 30000, 120000, 20};

class ScriptedTest : public ::testing::Test {
protected:
    // Declared before the device, which takes its address: members are built in this order and
    // destroyed in reverse, so the server outlives the client.
    ScriptedServer server;
    ClientDevice device{server.baseUrl(), kFast};
    // This one key set is saved with the session, listed for dev-me and used to seal deliveries;
    // they must agree for the client to open a message.
    tw::crypto::DeviceKeys keys = tw::crypto::generateDeviceKeys();
    tw::crypto::Sender peer{"dev-peer", tw::crypto::generateDeviceKeys()};

    void signIn() {
        run(device.client->saveSession(tw::net::Session{"jeton", "usr-me", "dev-me", "moi"}, keys));
        device.openStore();
    }

    // A member list in which the peer's device has this signing key.
    Json membersWithPeerKey(const std::string& signPk) const {
        // Only the peer's signing key comes from the caller; its box key stays the real one.
        return Json::array({Json{{"userId", "usr-peer"},
                                 {"displayName", "Pair"},
                                 {"username", "pair"},
                                 {"role", "member"},
                                 {"devices", Json::array({Json{{"deviceId", peer.deviceId},
                                                               {"name", "PC"},
                                                               {"signPk", signPk},
                                                               {"boxPk", peer.keys.boxPk}}})}},
                            Json{{"userId", "usr-me"},
                                 {"displayName", "Moi-même"},
                                 {"username", "moi"},
                                 {"role", "admin"},
                                 {"devices", Json::array({Json{{"deviceId", "dev-me"},
                                                               {"name", "PC"},
                                                               {"signPk", keys.signPk},
                                                               {"boxPk", keys.boxPk}}})}}});
    }

    Json deliveryFromPeer(const std::string& text,
                          const std::string& id = tw::crypto::newMessageId()) {
        return deliveryOf(tw::crypto::TextPayload{text, "2026-12-13T10:00:00.000Z"}, id);
    }

    // A delivery of any payload from the peer, sealed for this device.
    Json deliveryOf(const tw::crypto::PlainPayload& payload,
                    const std::string& id = tw::crypto::newMessageId(),
                    const std::string& groupId = "grp-1") {
        // dev-me is the sole recipient, and forDevice() then takes that device's part of the
        // envelope.
        const auto envelope = tw::crypto::sealEnvelope(
            id, groupId, peer, {{"dev-me", "usr-me", keys.signPk, keys.boxPk}}, payload);
        return tw::crypto::Delivery::forDevice(envelope, "dev-me", "usr-peer",
                                               "2026-12-13T10:00:01.000Z")
            .toJson();
    }

    std::vector<std::string> storedTexts(const std::string& groupId = "grp-1") {
        std::vector<std::string> texts;
        // Notices count as texts, so a refused delivery shows in the result; other payloads are
        // skipped.
        for (const auto& m : run(device.client->messages(groupId))) {
            if (const auto t = m.plain.as<tw::crypto::TextPayload>()) {
                texts.push_back(t->text);
            } else if (const auto n = m.plain.as<tw::crypto::NoticePayload>()) {
                texts.push_back(n->text);
            }
        }
        return texts;
    }

    // Accepts every hello with "ready".
    void acceptHello() {
        // Replaces whatever onFrame a test has set before.
        server.onFrame = [](QWebSocket* socket, const Json& frame) {
            if (frame.value("type", "") == "hello") {
                socket->sendTextMessage(R"({"type":"ready"})");
            }
        };
    }
};

template <typename F>
ApiError apiErrorOf(F&& call) {
    try {
        call();
    } catch (const ApiError& error) {
        return error;
    }
    // ADD_FAILURE() does not stop the test, so an error with status -1, which no HTTP answer has,
    // is returned. Exceptions of other types pass through.
    ADD_FAILURE() << "no ApiError";
    return ApiError(-1, "", "");
}

} // namespace tw::test
