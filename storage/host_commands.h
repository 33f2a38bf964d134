#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>

#include <string>

namespace tw::storage {

// The client's only way to the host: a command name and JSON arguments in, the
// command's JSON result out. A failing command throws tw::Error whose message is
// the host's error text, unchanged. Secret values travel in the arguments'
// "value" and in results: an implementation wipes its copies once used.
class HostCommands {
public:
    virtual ~HostCommands() = default;
    virtual QCoro::Task<Json> invokeHost(std::string command, Json args) = 0;
};

} // namespace tw::storage
