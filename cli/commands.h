#pragma once

// The commands of tarnwell-cli: each prints its results as JSON lines on stdout
// and fails with a French tw::Error.

#include "cli/arguments.h"
#include "cli/profile.h"

#include <QCoro/QCoroTask>

#include <string>
#include <vector>

namespace tw::cli {

struct CommandHelp {
    const char* name;
    const char* usage; // after "tarnwell-cli [options] "
    const char* summary;
    std::size_t minArguments;
    std::size_t maxArguments;
    std::vector<std::string> options; // its own options, beyond the global ones
};

[[nodiscard]] const std::vector<CommandHelp>& commandTable();
[[nodiscard]] const CommandHelp* findCommand(const std::string& name);

class Interruption;

// Runs one command of the table; gives the exit status.
QCoro::Task<int> runCommand(Profile& profile, Arguments arguments, Interruption& interruption);

} // namespace tw::cli
