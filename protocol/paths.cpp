/*
 * Builds request paths from route patterns: pathOf copies the literal text and has segment escape
 * each id it puts in a hole.
 */
#include "protocol/paths.h"

#include "core/error.h"

#include <QByteArray>

namespace tw::protocol {

std::string segment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        throw Error("Identifiant invalide : « " + std::string(id) + " »");
    }
    // A slash is escaped too: "a/b" gives "a%2Fb", still one segment. Dots are not, hence the test
    // above.
    return QByteArray(id.data(), static_cast<qsizetype>(id.size()))
        .toPercentEncoding()
        .toStdString();
}

std::string pathOf(const Route& route, std::initializer_list<std::string_view> ids) {
    const std::string_view pattern(route.path);
    std::string path;
    auto id = ids.begin();
    for (std::size_t at = 0; at < pattern.size();) {
        const std::size_t hole = pattern.find("{}", at);
        // Without a further hole, npos makes substr take the whole rest.
        path += pattern.substr(at, hole == std::string_view::npos ? hole : hole - at);
        if (hole == std::string_view::npos) {
            break;
        }
        if (id == ids.end()) {
            throw Error("Identifiant manquant pour " + std::string(pattern));
        }
        path += segment(*id++);
        at = hole + 2;
    }
    return path;
}

} // namespace tw::protocol
