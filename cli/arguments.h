#pragma once

// The command line of tarnwell-cli: global options, one command, its arguments
// and its own options.

#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::cli {

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--limit" → "20"
    std::set<std::string> flags;                // "--help", "--loopback"
    // Options that may come more than once ("--mention"), each value in order;
    // `options` holds the last.
    std::map<std::string, std::vector<std::string>> repeated;

    [[nodiscard]] std::optional<std::string> option(const std::string& name) const;
    [[nodiscard]] bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    [[nodiscard]] std::vector<std::string> all(const std::string& name) const;
};

// Throws tw::Error (French) for an option without its value or an unknown option.
[[nodiscard]] Arguments parseArguments(const QStringList& arguments);

// A whole number of at least `minimum`, or a French error naming the option.
[[nodiscard]] long long positiveNumber(const std::string& text, const std::string& option,
                                       long long minimum = 1);

} // namespace tw::cli
