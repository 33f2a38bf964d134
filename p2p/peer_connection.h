#pragma once

// The little of WebRTC that the transfer protocol needs, behind an interface so
// that the transfer can be driven by a recording fake as well as by the real
// thing: a peer connection with trickle ICE and one ordered data channel.
// Descriptions and candidates travel in the standard JSON forms:
// {type, sdp} and {candidate, sdpMid, sdpMLineIndex, usernameFragment}.

#include "core/json.h"
#include "p2p/ice_servers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

namespace tw::p2p {

class DataChannel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual bool isOpen() const = 0;
    // Each throws tw::Error when the channel refuses the message.
    virtual void sendText(const QByteArray& utf8) = 0;
    virtual void sendBinary(const QByteArray& bytes) = 0;
    // Bytes handed to the channel and not sent yet.
    [[nodiscard]] virtual qint64 bufferedAmount() const = 0;
    virtual void close() = 0;

Q_SIGNALS:
    void opened();
    void closed();
    void textReceived(const QByteArray& utf8);
    void binaryReceived(const QByteArray& bytes);
};

class PeerConnection : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // An ordered channel; owned by the connection.
    virtual DataChannel* createDataChannel(const QString& label) = 0;
    // Each sets what it creates as the local description, and gives it.
    virtual QCoro::Task<Json> createOffer() = 0;
    virtual QCoro::Task<Json> createAnswer() = 0;
    virtual QCoro::Task<void> setRemoteDescription(Json description) = 0;
    // Throws tw::Error when the candidate is refused. Candidates that come before
    // the remote description are kept until it is set.
    virtual void addRemoteCandidate(const Json& candidate) = 0;
    // Ends the connection; nothing is signalled after it.
    virtual void close() = 0;
    // Whether the pair ICE picked goes through a relay.
    [[nodiscard]] virtual IcePath path() const { return IcePath::Unknown; }

Q_SIGNALS:
    void localCandidate(const tw::Json& candidate);
    // The channel the other side created; owned by the connection.
    void dataChannelArrived(tw::p2p::DataChannel* channel);
    // The connection or its ICE transport failed or was closed: nothing more
    // will pass.
    void lost();
};

class PeerConnectionFactory {
public:
    virtual ~PeerConnectionFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<PeerConnection> create(const IceServers& servers) = 0;
};

} // namespace tw::p2p
