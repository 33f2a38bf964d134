// ServerClient: receiving deliveries, with trust on first use of device keys.

#include "core/time_stamp.h"
#include "crypto/envelope.h"
#include "net/server_client.h"
#include "protocol/error_codes.h"

#include <map>

namespace tw::net {

namespace {

// Told to the user through a WarningEvent when trustedKey() finds a listed key that differs from
// the pinned one. The messages refused for it show up separately, as notices.
constexpr const char* kKeyChangedText =
    "La clé d'un appareil a changé côté serveur : messages de cet appareil refusés. Vérifie "
    "l'empreinte avec son propriétaire.";
// Ends up inside noticeText(), so the user reads "Message illisible (Appareil émetteur inconnu)".
// A refused changed key leads here too, since trustedKey() answers with no key in both cases.
constexpr const char* kUnknownDeviceText = "Appareil émetteur inconnu";

// The pointer leads into the given vector and dies with it or when it is reassigned. trustedKey()
// therefore copies signPk out before it loads the members again. Null means that no member lists
// the device.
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

std::string noticeText(const std::string& reason) {
    return "Message illisible (" + (reason.empty() ? std::string("erreur") : reason) + ")";
}

} // namespace

// Counts one batch in flight for as long as it lives.
class ServerClient::ReceiveInFlight {
public:
    // Raised here and lowered in the destructor, so the count stays balanced on each way out of
    // receiveBatch(), early return or exception alike.
    explicit ReceiveInFlight(ServerClient* client)
        : m_client(client) {
        ++client->m_receivesInFlight;
    }
    // Only the last batch to end signals: with two overlapping batches the count goes 2, 1, 0 and
    // receivesSettled() comes at 0. A null m_client stops the test before the decrement, so the
    // counter of a destroyed client is not touched.
    ~ReceiveInFlight() {
        if (m_client && --m_client->m_receivesInFlight == 0) {
            Q_EMIT m_client->receivesSettled();
        }
    }
    // A copy would lower the count a second time for a single increment.
    ReceiveInFlight(const ReceiveInFlight&) = delete;
    ReceiveInFlight& operator=(const ReceiveInFlight&) = delete;

private:
    // Clears itself when the client is destroyed, which can happen while a batch is suspended.
    QPointer<ServerClient> m_client;
};

QCoro::Task<std::optional<std::string>> ServerClient::senderSignPk(std::string groupId,
                                                                   std::string deviceId) {
    auto bound = bindSession();
    if (!bound) {
        throw ApiError(401, protocol::errors::kUnauthenticated, kNotSignedInText);
    }
    co_return co_await trustedKey(std::move(*bound), std::move(groupId), std::move(deviceId));
}

// Settles which signing key to believe. With no pin, the listed key is pinned and returned. With a
// pin, that pin is returned if the list agrees or no longer names the device. If the list
// disagrees, nothing is returned and the pin stays: pin A against listed B gives no key, and A is
// still what later deliveries are checked against.
QCoro::Task<std::optional<std::string>> ServerClient::trustedKey(Bound bound, std::string groupId,
                                                                 std::string deviceId) {
    QPointer<ServerClient> self(this);
    const std::uint64_t generation = bound.ticket.generation;
    const auto current = [&] { return self && isCurrent(generation); };
    const std::optional<std::string> pin = co_await bound.store->getPin(deviceId);
    if (!current()) {
        co_return std::nullopt;
    }
    std::vector<Member> members = co_await membersFor(bound.ticket, groupId, false);
    std::optional<std::string> listed;
    if (const MemberDevice* device = findDevice(members, deviceId)) {
        listed = device->signPk;
    }
    // Only a device that is neither pinned nor listed is worth a second lookup, with the last
    // argument set to true. It may have joined since the first list was obtained; a pinned device
    // can do without the list.
    if (!pin && !listed) {
        members = co_await membersFor(bound.ticket, groupId, true);
        if (const MemberDevice* device = findDevice(members, deviceId)) {
            listed = device->signPk;
        }
    }
    if (!pin) {
        // A device that is still unlisted gets no pin, so its first key can be adopted later, once
        // the list names it.
        if (listed) {
            co_await bound.store->setPin(deviceId, *listed);
        }
        co_return listed;
    }
    if (listed && *listed != *pin) {
        if (current()) {
            emitEvent(WarningEvent{kKeyChangedText});
        }
        co_return std::nullopt;
    }
    co_return pin;
}

QCoro::Task<void> ServerClient::receive(std::vector<crypto::Delivery> deliveries) {
    auto bound = bindSession();
    if (!bound) {
        co_return; // nothing done: the deliveries stay queued on the server
    }
    std::vector<IncomingDelivery> batch;
    batch.reserve(deliveries.size());
    for (crypto::Delivery& delivery : deliveries) {
        // The empty defect marks the delivery as well formed, which sends it through the key
        // lookup and the opening in receiveBatch().
        batch.push_back(IncomingDelivery{std::move(delivery), {}});
    }
    co_await receiveBatch(std::move(*bound), std::move(batch));
}

// Works in three steps: turn each delivery into a message, store and announce them group by group,
// then acknowledge all ids in one request. The count returned includes unreadable deliveries; 0
// comes back for an empty batch or an ended session, and sync() stops paging on it.
QCoro::Task<std::size_t> ServerClient::receiveBatch(Bound bound,
                                                    std::vector<IncomingDelivery> batch) {
    QPointer<ServerClient> self(this);
    const ReceiveInFlight inFlight(this);
    const std::uint64_t generation = bound.ticket.generation;
    // Work of an ended session (sign-out, or this client going away) stores,
    // announces and acknowledges nothing.
    const auto current = [&] { return self && isCurrent(generation); };

    std::vector<std::pair<std::string, std::vector<storage::LocalMessage>>> groups;
    std::vector<std::string> ids;
    // A page holds many deliveries from few devices: each device's key is
    // settled once per page, and a changed key is reported once.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> trustedKeys;
    for (IncomingDelivery& incoming : batch) {
        const crypto::Delivery& delivery = incoming.delivery;
        std::optional<std::string> trusted;
        // A defective delivery skips the lookup: it becomes a notice whatever the key.
        if (incoming.defect.empty()) {
            auto known = trustedKeys.find({delivery.groupId, delivery.senderDeviceId});
            if (known == trustedKeys.end()) {
                try {
                    // The session binding is passed as a copy, because later deliveries and the
                    // steps after the loop still need it.
                    trusted = co_await trustedKey(bound, delivery.groupId, delivery.senderDeviceId);
                } catch (const std::exception&) {
                    // No member list and no store: nothing vouches for the device.
                }
                if (!current()) {
                    co_return std::size_t{0};
                }
                // An empty result is remembered as well, so a refused or failed lookup is not
                // repeated for the same group and device within this batch.
                trustedKeys.emplace(std::pair{delivery.groupId, delivery.senderDeviceId}, trusted);
            } else {
                trusted = known->second;
            }
        }
        // The clock is read only for a delivery that lacks its time.
        const std::string createdAt = delivery.createdAt ? *delivery.createdAt : nowIsoTime();
        std::optional<crypto::PlainPayload> plain;
        bool localNotice = false;
        try {
            if (!incoming.defect.empty()) {
                throw EnvelopeError(incoming.defect);
            }
            // Thrown so that a missing key takes the same path as a failed opening: the catch
            // below turns both into a stored notice, and one bad delivery does not hold back the
            // rest of the batch.
            if (!trusted) {
                throw EnvelopeError(kUnknownDeviceText);
            }
            plain = crypto::openEnvelope(delivery, delivery.wrappedKey.value_or(""), bound.keys,
                                         *trusted);
        } catch (const std::exception& failure) {
            plain = crypto::NoticePayload{noticeText(failure.what()), createdAt};
            localNotice = true;
        }
        const std::string senderUserId = delivery.senderUserId.value_or("");
        storage::LocalMessage message{delivery.id,
                                      delivery.groupId,
                                      senderUserId,
                                      knownName(senderUserId).value_or("Membre"),
                                      delivery.senderDeviceId,
                                      senderUserId == bound.session.userId,
                                      std::move(*plain),
                                      createdAt};
        message.localNotice = localNotice;
        // Groups keep the order in which they first appear, and messages their order within a
        // group: deliveries for G1, G2, G1 give G1 with two messages, then G2 with one.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == delivery.groupId; });
        if (group == groups.end()) {
            groups.emplace_back(delivery.groupId, std::vector<storage::LocalMessage>{});
            // Taken again because emplace_back() may reallocate the vector and invalidate the
            // iterator.
            group = std::prev(groups.end());
        }
        group->second.push_back(std::move(message));
        // Notices are acknowledged like readable messages; otherwise an unreadable delivery would
        // come back at each drain.
        ids.push_back(delivery.id);
    }

    for (auto& [groupId, messages] : groups) {
        // A failure ends the batch: nothing acknowledged.
        storage::StoredBatch stored = co_await bound.store->addMessages(std::move(messages));
        if (!current()) {
            co_return std::size_t{0};
        }
        emitEvent(MessagesEvent{groupId, std::move(stored.added), std::move(stored.changed),
                                std::move(stored.withdrawnFiles)});
        if (!current()) {
            co_return std::size_t{0}; // a listener ended the session
        }
    }
    // Comes after all the groups are stored: an interruption before this point means a second
    // delivery, not a lost message.
    if (!ids.empty()) {
        try {
            (void)co_await request(bound.ticket, api::acknowledge(ids));
        } catch (const std::exception&) {
            // Unacknowledged deliveries come again and replace their stored copies.
        }
    }
    co_return ids.size();
}

} // namespace tw::net
