/*
 * Derives a caller's address and URL scheme from forwarding headers, which are read only when the
 * TCP peer lies in a configured range. TrustedProxies::parse builds the ranges, and both lookups
 * ask contains before they touch a header. Addresses are reduced to plain IPv4 where possible
 * before they are compared, so a peer matches its range however the socket reported it.
 */
#include "server/forwarded.h"

#include "core/error.h"

#include <QRegularExpression>
#include <QStringList>

namespace tw::server {

namespace {

QHostAddress unmapped(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

// One node of a forwarding header: "203.0.113.7", "[2001:db8::1]:4711",
// "\"[2001:db8::1]\"", "198.51.100.2:80". Null for "unknown", obfuscated names
// and anything else.
QHostAddress nodeAddress(QByteArray node) {
    node = node.trimmed();
    if (node.size() >= 2 && node.startsWith('"') && node.endsWith('"')) {
        node = node.mid(1, node.size() - 2).trimmed();
    }
    // Brackets separate an IPv6 address from its port: in "[2001:db8::1]:4711" the closing one is
    // at 12, so the 11 characters between are kept. Without brackets, exactly one colon must
    // introduce a port, since an IPv6 address has at least two.
    if (node.startsWith('[')) {
        const qsizetype close = node.indexOf(']');
        if (close < 0) {
            return {};
        }
        node = node.mid(1, close - 1);
    } else if (node.count(':') == 1) {
        node = node.left(node.indexOf(':')); // IPv4 with a port
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(node))) {
        return {};
    }
    return unmapped(address);
}

// The values of one parameter ("for", "proto") of a Forwarded header, in order.
QList<QByteArray> forwardedValues(const QByteArray& forwarded, const QByteArray& name) {
    QList<QByteArray> values;
    for (const QByteArray& element : forwarded.split(',')) {
        for (const QByteArray& pair : element.split(';')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0 && pair.left(equals).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                values << pair.mid(equals + 1).trimmed();
            }
        }
    }
    return values;
}

} // namespace

TrustedProxies TrustedProxies::parse(const QString& list) {
    TrustedProxies proxies;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& entry : list.split(separators, Qt::SkipEmptyParts)) {
        // Stays null when neither branch can read the entry, so the single check below covers bad
        // addresses and bad ranges alike.
        QPair<QHostAddress, int> range;
        if (entry.contains(u'/')) {
            range = QHostAddress::parseSubnet(entry);
        } else if (QHostAddress address; address.setAddress(entry)) {
            address = unmapped(address);
            range = {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
        }
        if (range.first.isNull()) {
            throw Error("adresse ou plage CIDR attendue, pas « " + entry.toStdString() + " »");
        }
        proxies.m_ranges << range;
    }
    return proxies;
}

bool TrustedProxies::contains(const QHostAddress& address) const {
    // isInSubnet never matches across protocols, so a mapped peer would miss an IPv4 range without
    // this step.
    const QHostAddress plain = unmapped(address);
    for (const auto& range : m_ranges) {
        if (plain.isInSubnet(range)) {
            return true;
        }
    }
    return false;
}

QHostAddress clientAddress(const QHostAddress& peer, const QByteArray& xForwardedFor,
                           const QByteArray& forwarded, const TrustedProxies& trusted) {
    const QHostAddress direct = unmapped(peer);
    if (!trusted.contains(direct)) {
        return direct;
    }
    const QList<QByteArray> nodes = !xForwardedFor.trimmed().isEmpty()
                                        ? xForwardedFor.split(',')
                                        : forwardedValues(forwarded, "for");
    QHostAddress client = direct;
    for (auto node = nodes.crbegin(); node != nodes.crend(); ++node) {
        const QHostAddress address = nodeAddress(*node);
        if (address.isNull()) {
            return client; // nothing readable is believed beyond this point
        }
        client = address;
        if (!trusted.contains(address)) {
            break;
        }
    }
    return client;
}

QString forwardedScheme(const QHostAddress& peer, const QByteArray& xForwardedProto,
                        const QByteArray& forwarded, const TrustedProxies& trusted) {
    if (!trusted.contains(peer)) {
        return QStringLiteral("http");
    }
    // Splitting an empty header still gives one empty element, so constLast has something to
    // return. The last entry is the one added by the nearest proxy.
    QByteArray proto = xForwardedProto.split(',').constLast().trimmed();
    if (proto.isEmpty()) {
        const QList<QByteArray> protos = forwardedValues(forwarded, "proto");
        proto = protos.isEmpty() ? QByteArray() : protos.constLast();
    }
    proto = proto.trimmed().toLower();
    if (proto.startsWith('"') && proto.endsWith('"') && proto.size() >= 2) {
        proto = proto.mid(1, proto.size() - 2);
    }
    return proto == "https" ? QStringLiteral("https") : QStringLiteral("http");
}

std::string addressText(const QHostAddress& address) {
    return unmapped(address).toString().toStdString();
}

} // namespace tw::server
