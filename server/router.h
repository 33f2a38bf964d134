#pragma once

#include "protocol/paths.h"
#include "server/http.h"

#include <functional>
#include <string>
#include <vector>

namespace tw::server {

using Handler = std::function<Reply(Call&)>;

enum class Access { Public, SignedIn };

// Maps a method and a path such as "/v1/groups/{}/members" to its handler. A {}
// matches one path segment of URL-safe id characters.
class Router {
public:
    void add(std::string method, const std::string& pattern, Access access, Handler handler);
    // A request of the protocol, its path as protocol/paths.h gives it.
    void add(const protocol::Route& route, Access access, Handler handler) {
        add(route.method, route.path, access, std::move(handler));
    }

    struct Match {
        const Handler* handler = nullptr;
        Access access = Access::Public;
        std::vector<std::string> params;
        bool pathKnown = false; // the path exists for another method
        // "POST /v1/groups/{}/messages": the route as added, with no id in it.
        const std::string* route = nullptr;
    };
    [[nodiscard]] Match find(const std::string& method, const std::string& path) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments; // "{}" for a parameter
        std::string name;
        Access access;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

} // namespace tw::server
