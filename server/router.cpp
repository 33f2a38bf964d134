#include "server/router.h"

namespace tw::server {

void Router::add(std::string method, const std::string& pattern, Access access, Handler handler) {
    std::string regex = "^";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0) {
            regex += "([A-Za-z0-9_.-]{1,128})";
            ++i;
        } else if (std::string_view(".+*?()[]^$|\\").find(pattern[i]) != std::string_view::npos) {
            regex += '\\';
            regex += pattern[i];
        } else {
            regex += pattern[i];
        }
    }
    regex += "$";
    m_routes.push_back(Route{std::move(method), std::regex(regex), access, std::move(handler)});
}

Router::Match Router::find(const std::string& method, const std::string& path) const {
    Match match;
    std::smatch groups;
    for (const Route& route : m_routes) {
        if (!std::regex_match(path, groups, route.pattern)) {
            continue;
        }
        if (route.method != method) {
            match.pathKnown = true;
            continue;
        }
        match.handler = &route.handler;
        match.access = route.access;
        for (std::size_t i = 1; i < groups.size(); ++i) {
            match.params.push_back(groups[i].str());
        }
        return match;
    }
    return match;
}

} // namespace tw::server
