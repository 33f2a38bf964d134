/*
 * Splits patterns and request paths at the slashes and compares them segment by segment, in the
 * order the routes were added, so the first full match wins.
 */
#include "server/router.h"

#include <string_view>

namespace tw::server {

namespace {

constexpr std::string_view kParameter = "{}";
constexpr std::size_t kMaxParameterBytes = 128;

// "/v1/groups" gives "", "v1" and "groups"; a trailing slash adds an empty segment, so that path
// has a different count. The views point into the caller's string, which must outlive them.
std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', start)) {
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    segments.push_back(path.substr(start));
    return segments;
}

bool isParameter(std::string_view segment) {
    if (segment.empty() || segment.size() > kMaxParameterBytes) {
        return false;
    }
    for (const char c : segment) {
        const bool idCharacter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!idCharacter) {
            return false;
        }
    }
    return true;
}

} // namespace

void Router::add(std::string method, const std::string& pattern, Access access, Handler handler) {
    std::vector<std::string> segments;
    for (const std::string_view segment : segmentsOf(pattern)) {
        segments.emplace_back(segment);
    }
    // Built before `method` is moved from below.
    std::string name = method + " " + pattern;
    m_routes.push_back(
        Route{std::move(method), std::move(segments), std::move(name), access, std::move(handler)});
}

// The result points into m_routes, so a later add() may invalidate it.
Router::Match Router::find(const std::string& method, const std::string& path) const {
    Match match;
    const std::vector<std::string_view> segments = segmentsOf(path);
    std::vector<std::string> params;
    for (const Route& route : m_routes) {
        if (route.segments.size() != segments.size()) {
            continue;
        }
        params.clear();
        bool matches = true;
        for (std::size_t i = 0; matches && i < segments.size(); ++i) {
            if (route.segments[i] == kParameter) {
                // A slash, a percent sign or an empty segment fails here, so handlers get only
                // short ids.
                matches = isParameter(segments[i]);
                params.emplace_back(segments[i]);
            } else {
                matches = route.segments[i] == segments[i];
            }
        }
        if (!matches) {
            continue;
        }
        if (route.method != method) {
            // The search goes on, as a later route may have the right method. pathKnown can thus
            // be true along with a handler, so test the handler first.
            match.pathKnown = true;
            continue;
        }
        match.handler = &route.handler;
        match.access = route.access;
        match.route = &route.name;
        match.params = std::move(params);
        return match;
    }
    return match;
}

} // namespace tw::server
