// ServerClient: sending a payload to a group (or one member) and the local history.

#include "core/time_stamp.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "net/server_client.h"
#include "protocol/error_codes.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace tw::net {

namespace {

constexpr const char* kRecipientsChanged = protocol::errors::kRecipientsChanged;
constexpr const char* kOwnNameFallback = "Moi";
// A post the server answered 503 to is tried again twice, after a wait that doubles.
constexpr int kUnavailableRetries = 2;

std::string rateLimitedText(int seconds) {
    return "Trop de messages envoyés d'un coup : nouvel essai dans " + std::to_string(seconds) +
           " s.";
}

// addMessages() takes a batch; this wraps the single echo of a send.
std::vector<storage::LocalMessage> one(const storage::LocalMessage& message) {
    return {message};
}

// Leaves out the sending device but keeps the user's other devices. With U1 owning D1 and D2, U2
// owning D3, and D1 sending, a group message goes to D2 and D3, while one addressed to U2 goes to
// D3 alone.
std::vector<crypto::Recipient> recipientsOf(const std::vector<Member>& members,
                                            const std::optional<std::string>& toUserId,
                                            const std::string& ownDeviceId) {
    std::vector<crypto::Recipient> recipients;
    for (const Member& member : members) {
        if (toUserId && member.userId != *toUserId) {
            continue;
        }
        for (const MemberDevice& device : member.devices) {
            if (device.deviceId != ownDeviceId) {
                recipients.push_back({device.deviceId, member.userId, device.signPk, device.boxPk});
            }
        }
    }
    return recipients;
}

} // namespace

// Posts until the server accepts or an error is not worth repeating, then builds the local copy of
// the message. The caller gets that copy back, or an exception if the post was given up.
QCoro::Task<storage::LocalMessage>
ServerClient::send(std::string groupId, crypto::PlainPayload plain, SendOptions options) {
    auto bound = bindSession();
    if (!bound) {
        throw ApiError(401, protocol::errors::kUnauthenticated, kNotSignedInText);
    }
    QPointer<ServerClient> self(this);
    const std::uint64_t generation = bound->ticket.generation;
    // Refers to the session captured in bound, which lives as long as this coroutine, and not to
    // m_session, which may change during a wait.
    const Session& session = bound->session;
    const crypto::Sender sender{session.deviceId, bound->keys};
    // Drawn once, before the loop, so that all attempts carry the same id.
    const std::string id = crypto::newMessageId();

    std::string createdAt;
    bool recipientsChanged = false;
    // Without a condition, the loop ends only by the break after an accepted post or by an
    // exception. The counter covers 503 answers alone; throttling and a changed recipient list do
    // not use it up.
    for (int unavailable = 0;;) {
        const std::vector<Member> members =
            co_await membersFor(bound->ticket, groupId, recipientsChanged);
        // Each attempt seals afresh: a new message key and nonce under the same id.
        const MessagePost post{
            crypto::sealEnvelope(id, groupId, sender,
                                 recipientsOf(members, options.toUserId, session.deviceId), plain),
            options.kind, options.toUserId};
        // The handler only records what to do, since C++ forbids co_await inside a catch block;
        // the waiting happens after it.
        bool waitAndRetry = false;
        int throttledFor = 0;
        try {
            (void)co_await request(bound->ticket, api::postMessage(post));
            createdAt = nowIsoTime(); // the moment the post succeeded
            break;
        } catch (const ApiError& error) {
            // The first such refusal leads to an immediate new attempt with the member list asked
            // for again. A second one is passed on to the caller, which keeps the two sides from
            // looping.
            if (error.code() == kRecipientsChanged && !recipientsChanged) {
                recipientsChanged = true;
            } else if (error.status() == 503 && unavailable < kUnavailableRetries) {
                // The server lost its database for a moment; the id makes a repeat harmless.
                waitAndRetry = true;
            } else if (error.status() == 429 && error.code() == protocol::errors::kRateLimited) {
                // Beyond the user's limits: sent when the server says, however long it takes.
                throttledFor = std::max(1, error.retryAfterSeconds());
            } else {
                throw;
            }
        }
        if (throttledFor > 0) {
            emitEvent(WarningEvent{rateLimitedText(throttledFor)});
            co_await QCoro::sleepFor(std::chrono::milliseconds(
                static_cast<long long>(throttledFor) * m_timings.retryAfterUnitMs));
            // The session may have ended during the wait, and the message must not go out on
            // behalf of an ended session.
            if (!self || !isCurrent(generation)) {
                throw ApiError(401, protocol::errors::kUnauthenticated, kNotSignedInText);
            }
        } else if (waitAndRetry) {
            // The shift uses the counter before raising it: with a base of 500 ms the waits are
            // 500 and then 1000.
            co_await QCoro::sleepFor(
                std::chrono::milliseconds(m_timings.unavailableRetryMs << unavailable++));
            if (!self || !isCurrent(generation)) {
                throw ApiError(401, protocol::errors::kUnauthenticated, kNotSignedInText);
            }
        }
    }

    // Kept when the member list does not contain the user.
    std::string senderName = kOwnNameFallback;
    const std::vector<Member> members = co_await membersFor(bound->ticket, groupId, false);
    for (const Member& member : members) {
        if (member.userId == session.userId) {
            senderName = member.displayName;
        }
    }
    // The envelope was not sealed for this device, so the echo is how the message gets into its
    // own history.
    storage::LocalMessage echo{id,   groupId, session.userId, senderName, session.deviceId,
                               true, plain,   createdAt};
    // A "history" post is neither stored nor announced here, but its echo is still returned.
    if (options.kind != "history") {
        storage::StoredBatch stored = co_await bound->store->addMessages(one(echo));
        // The echo is written to the captured store even if the session has ended meanwhile; only
        // the event depends on the session still being current.
        if (self && isCurrent(generation)) {
            emitEvent(MessagesEvent{groupId, std::move(stored.added), std::move(stored.changed),
                                    std::move(stored.withdrawnFiles)});
        }
    }
    co_return echo;
}

// Reads m_store directly, without bindSession(), as do the other local calls below.
QCoro::Task<std::vector<storage::LocalMessage>> ServerClient::messages(std::string groupId) {
    co_return co_await m_store->listMessages(std::move(groupId));
}

QCoro::Task<std::vector<storage::SearchHit>>
ServerClient::searchHistory(storage::HistorySearch search, std::stop_token stop) {
    co_return co_await m_store->search(std::move(search), std::move(stop));
}

QCoro::Task<void> ServerClient::wipe(std::optional<std::string> groupId) {
    co_await m_store->wipe(std::move(groupId));
}

QCoro::Task<std::map<std::string, std::string>> ServerClient::notificationModes() {
    co_return co_await m_store->notificationModes();
}

QCoro::Task<void> ServerClient::setNotificationMode(std::string groupId, std::string mode) {
    co_await m_store->setNotificationMode(std::move(groupId), std::move(mode));
}

// Stores history records for one group and returns how many the store reports as written. Records
// of another group are dropped: of five records with one from elsewhere, four reach the store.
QCoro::Task<std::size_t> ServerClient::importHistory(std::string groupId,
                                                     std::vector<storage::LocalMessage> records) {
    auto bound = bindSession();
    // Read before the first suspension. Without a session there is no user to compare with, and no
    // record is marked as mine.
    const std::optional<std::string> userId =
        m_session ? std::optional<std::string>(m_session->userId) : std::nullopt;
    std::vector<storage::LocalMessage> kept;
    for (storage::LocalMessage& record : records) {
        if (record.groupId != groupId) {
            continue;
        }
        record.shared = true;
        // Recomputed for this user, whatever value the record arrived with.
        record.mine = userId && record.senderUserId == *userId;
        // Only this device's own notices are drawn as its system lines.
        record.localNotice = false;
        kept.push_back(std::move(record));
    }
    QPointer<ServerClient> self(this);
    const std::uint64_t generation = m_generation;
    // The store of the session that asked, even if the session ends meanwhile. A
    // record received directly is never replaced by an imported one.
    const auto store = bound ? bound->store : m_store;
    const std::vector<storage::LocalMessage> written = co_await store->addImported(std::move(kept));
    // Announces only what was written, and only if the session has not changed during the import.
    if (self && isCurrent(generation)) {
        emitEvent(MessagesEvent{groupId, written});
    }
    co_return written.size();
}

} // namespace tw::net
