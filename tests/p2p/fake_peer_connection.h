#pragma once

// A peer connection that records what PeerTransfer asks of it and completes its
// descriptions only when the test says so, to check the order of signal handling.

#include "core/error.h"
#include "p2p/peer_connection.h"

#include <QCoro/QCoroSignal>

#include <string>
#include <vector>

namespace tw::test {

class FakeChannel final : public p2p::DataChannel {
public:
    using DataChannel::DataChannel;
    bool isOpen() const override { return open; }
    void sendText(const QByteArray& utf8) override { texts.push_back(utf8); }
    void sendBinary(const QByteArray& bytes) override { blobs.push_back(bytes); }
    qint64 bufferedAmount() const override { return buffered; }
    void close() override { open = false; }
    // Unlike close(), which only clears the flag, this also emits closed(), as when the far side
    // ends the channel.
    void closeNow() {
        open = false;
        Q_EMIT closed();
    }
    void openNow() {
        // Set before the signal, so a slot that checks isOpen() or sends at once already sees an
        // open channel.
        open = true;
        Q_EMIT opened();
    }

    bool open = false;
    // Set by the test alone; sending does not raise it.
    qint64 buffered = 0;
    std::vector<QByteArray> texts;
    std::vector<QByteArray> blobs;
};

class FakeConnection final : public p2p::PeerConnection {
    Q_OBJECT

public:
    explicit FakeConnection(std::vector<std::string>& log, int number)
        : m_log(log)
        , m_name("c" + std::to_string(number)) {}
    ~FakeConnection() override { m_log.push_back(m_name + " destroyed"); }

    p2p::DataChannel* createDataChannel(const QString& label) override {
        m_log.push_back(m_name + " channel " + label.toStdString());
        // The connection is the Qt parent and deletes the channel; the field keeps just the latest
        // one.
        channel = new FakeChannel(this);
        return channel;
    }
    QCoro::Task<Json> createOffer() override {
        m_log.push_back(m_name + " offer");
        co_return Json{{"type", "offer"}, {"sdp", "v=0"}};
    }
    QCoro::Task<Json> createAnswer() override {
        m_log.push_back(m_name + " answer");
        co_return Json{{"type", "answer"}, {"sdp", "v=0"}};
    }
    // Waits until the test releases it, so a later signal could overtake it.
    QCoro::Task<void> setRemoteDescription(Json description) override {
        m_log.push_back(m_name + " remote " + description.value("type", ""));
        if (holdRemote) {
            // release() wakes only a call already waiting here; emitted earlier, it is lost. The
            // two log lines around the wait show whether another signal slipped in between.
            co_await qCoro(this, &FakeConnection::released);
        }
        m_log.push_back(m_name + " remote set");
    }
    void addRemoteCandidate(const Json& candidate) override {
        if (candidate.value("candidate", "") == "refusé") {
            // Thrown before logging, so a refused candidate leaves no trace in the log.
            throw tw::Error("Candidat refusé");
        }
        m_log.push_back(m_name + " candidate " + candidate.value("candidate", ""));
    }
    void close() override { m_log.push_back(m_name + " closed"); }

    void release() { Q_EMIT released(); }
    void loseNow() { Q_EMIT lost(); }

    bool holdRemote = false;
    FakeChannel* channel = nullptr;

Q_SIGNALS:
    void released();

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

class FakeFactory final : public p2p::PeerConnectionFactory {
public:
    std::unique_ptr<p2p::PeerConnection> create(const p2p::IceServers& servers) override {
        given.push_back(servers);
        auto connection = std::make_unique<FakeConnection>(log, ++made);
        connection->holdRemote = holdRemote;
        connections.push_back(connection.get());
        return connection;
    }
    std::vector<std::string> log;
    std::vector<FakeConnection*> connections;
    std::vector<p2p::IceServers> given; // to each connection made, in order
    int made = 0;
    bool holdRemote = false;
};

} // namespace tw::test
