/*
 * Names an event by using its variant index to pick from a table of fixed texts.
 */
#include "net/client_event.h"

namespace tw::net {

std::string eventType(const ClientEvent& event) {
    static constexpr const char* kTypes[] = {"connection", "messages", "changed",
                                             "signal",     "warning",  "logout"};
    // Checks only the count; the names must also follow the order of ClientEvent's alternatives.
    static_assert(std::size(kTypes) == std::variant_size_v<ClientEvent>);
    return kTypes[event.index()];
}

} // namespace tw::net
