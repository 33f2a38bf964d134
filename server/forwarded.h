#pragma once

// Who is really calling when the server sits behind a reverse proxy: the
// forwarding headers are believed only from the proxies the operator names.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace tw::server {

class TrustedProxies {
public:
    TrustedProxies() = default;
    // Addresses or CIDR ranges separated by commas or spaces ("127.0.0.1, 10.0.0.0/8,
    // ::1"); throws tw::Error (French) naming the first entry that is neither.
    static TrustedProxies parse(const QString& list);

    [[nodiscard]] bool contains(const QHostAddress& address) const;
    [[nodiscard]] bool isEmpty() const { return m_ranges.isEmpty(); }

private:
    QList<QPair<QHostAddress, int>> m_ranges;
};

// The caller's address: the TCP peer itself, unless the peer is a trusted proxy;
// then the right-most address of X-Forwarded-For (else of Forwarded's "for=")
// that is not itself a trusted proxy. Each proxy appends what it saw on the
// right, so entries left of the first untrusted one are the caller's own claims.
// A missing or unreadable entry leaves the peer's address.
[[nodiscard]] QHostAddress clientAddress(const QHostAddress& peer, const QByteArray& xForwardedFor,
                                         const QByteArray& forwarded,
                                         const TrustedProxies& trusted);

// "https" or "http" as a trusted proxy reports it in X-Forwarded-Proto (else
// Forwarded's "proto="); "http" for a direct caller or anything else.
[[nodiscard]] QString forwardedScheme(const QHostAddress& peer, const QByteArray& xForwardedProto,
                                      const QByteArray& forwarded, const TrustedProxies& trusted);

// An address as a text, IPv4 the same whether it came over IPv4 or as IPv4-mapped
// IPv6, so one caller is counted once.
[[nodiscard]] std::string addressText(const QHostAddress& address);

} // namespace tw::server
