// ServerClient: receiving deliveries, with trust on first use of device keys.

#include "crypto/envelope.h"
#include "crypto/time_stamp.h"
#include "net/server_client.h"

namespace tw::net {

namespace {

constexpr const char* kKeyChangedText =
    "La clé d'un appareil a changé côté serveur : messages de cet appareil refusés. Vérifie "
    "l'empreinte avec son propriétaire.";
constexpr const char* kUnknownDeviceText = "Appareil émetteur inconnu";

const MemberDevice* findDevice(const std::vector<Member>& members, const std::string& deviceId) {
    for (const Member& member : members) {
        for (const MemberDevice& device : member.devices) {
            if (device.deviceId == deviceId) {
                return &device;
            }
        }
    }
    return nullptr;
}

std::string noticeText(const std::exception& failure) {
    const std::string reason = failure.what();
    return "Message illisible (" + (reason.empty() ? std::string("erreur") : reason) + ")";
}

Json ackBody(const std::vector<std::string>& ids) {
    return Json{{"ids", ids}};
}

} // namespace

QCoro::Task<std::optional<std::string>> ServerClient::senderSignPk(std::string groupId,
                                                                   std::string deviceId) {
    const std::optional<std::string> pin = co_await m_store->getPin(deviceId);
    std::vector<Member> members = co_await groupMembers(groupId);
    std::optional<std::string> listed;
    if (const MemberDevice* device = findDevice(members, deviceId)) {
        listed = device->signPk;
    }
    if (!pin && !listed) {
        members = co_await groupMembers(groupId, true);
        if (const MemberDevice* device = findDevice(members, deviceId)) {
            listed = device->signPk;
        }
    }
    if (!pin) {
        if (listed) {
            co_await m_store->setPin(deviceId, *listed);
        }
        co_return listed;
    }
    if (listed && *listed != *pin) {
        emitEvent(WarningEvent{kKeyChangedText});
        co_return std::nullopt;
    }
    co_return pin;
}

QCoro::Task<void> ServerClient::receive(std::vector<crypto::Delivery> deliveries) {
    if (!m_session || !m_keys) {
        co_return;
    }
    const Session session = *m_session;
    const crypto::DeviceKeys keys = *m_keys;
    QPointer<ServerClient> self(this);

    std::vector<std::pair<std::string, std::vector<storage::LocalMessage>>> groups;
    std::vector<std::string> ids;
    for (const crypto::Delivery& delivery : deliveries) {
        std::optional<std::string> trusted;
        try {
            trusted = co_await senderSignPk(delivery.groupId, delivery.senderDeviceId);
        } catch (const std::exception&) {
            // No member list and no store: nothing vouches for the device.
        }
        if (!self) {
            co_return;
        }
        const std::string createdAt = delivery.createdAt.value_or(nowIsoTime());
        std::optional<crypto::PlainPayload> plain;
        try {
            if (!trusted) {
                throw EnvelopeError(kUnknownDeviceText);
            }
            plain =
                crypto::openEnvelope(delivery, delivery.wrappedKey.value_or(""), keys, *trusted);
        } catch (const std::exception& failure) {
            plain = crypto::NoticePayload{noticeText(failure), createdAt};
        }
        const std::string senderUserId = delivery.senderUserId.value_or("");
        storage::LocalMessage message{delivery.id,
                                      delivery.groupId,
                                      senderUserId,
                                      knownName(senderUserId).value_or("Membre"),
                                      delivery.senderDeviceId,
                                      senderUserId == session.userId,
                                      std::move(*plain),
                                      createdAt};
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == delivery.groupId; });
        if (group == groups.end()) {
            groups.emplace_back(delivery.groupId, std::vector<storage::LocalMessage>{});
            group = std::prev(groups.end());
        }
        group->second.push_back(std::move(message));
        ids.push_back(delivery.id);
    }

    for (auto& [groupId, messages] : groups) {
        co_await m_store->addMessages(messages); // a failure ends the batch: nothing acknowledged
        if (!self) {
            co_return;
        }
        emitEvent(MessagesEvent{groupId, messages});
    }
    if (!ids.empty()) {
        try {
            co_await api("POST", "/v1/inbox/ack", ackBody(ids));
        } catch (const std::exception&) {
            // Unacknowledged deliveries come again and replace their stored copies.
        }
    }
}

} // namespace tw::net
