/*
 * Sorts the words of the command line into a command, its positional arguments, valued options and
 * flags, and turns the text of an option into a checked number. The parser knows the options of
 * all commands together, so an option the given command has no use for still parses. Whatever is
 * refused is thrown as an Error with a French text.
 */
#include "cli/arguments.h"

#include "core/error.h"

#include <charconv>

namespace tw::cli {

namespace {

const std::set<std::string> kValued{"--profile", "--server", "--limit",    "--count",
                                    "--timeout", "--org",    "--out",      "--group",
                                    "--mention", "--before", "--community"};
const std::set<std::string> kFlags{"--help", "-h", "--version", "--loopback", "--keep", "--remove"};

} // namespace

std::optional<std::string> Arguments::option(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::vector<std::string> Arguments::all(const std::string& name) const {
    const auto found = repeated.find(name);
    return found == repeated.end() ? std::vector<std::string>{} : found->second;
}

Arguments parseArguments(const QStringList& arguments) {
    Arguments parsed;
    bool onlyPositional = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        if (!onlyPositional && argument == "--") {
            onlyPositional = true; // what follows may begin with "-": a text to send
        } else if (!onlyPositional && kValued.count(argument) != 0) {
            // The next word is the value whatever it looks like: "--limit -5" stores "-5", which
            // positiveNumber then refuses.
            if (i + 1 >= arguments.size()) {
                throw Error("Valeur manquante après " + argument);
            }
            parsed.options[argument] = arguments[++i].toStdString();
            parsed.repeated[argument].push_back(parsed.options[argument]);
        } else if (!onlyPositional && kFlags.count(argument) != 0) {
            parsed.flags.insert(argument == "-h" ? "--help" : argument);
        } else if (!onlyPositional && argument.size() > 1 && argument[0] == '-') {
            // A lone "-" has size 1 and does not come here: it becomes the command or a positional
            // argument.
            throw Error("Option inconnue : " + argument);
        } else if (parsed.command.empty()) {
            parsed.command = argument;
        } else {
            parsed.positional.push_back(argument);
        }
    }
    return parsed;
}

long long positiveNumber(const std::string& text, const std::string& option, long long minimum) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading space or plus sign and stops at the first character that is no
    // digit: "20x" leaves `end` before the x. Empty or overflowing text sets `error`.
    if (error != std::errc() || end != text.data() + text.size() || value < minimum) {
        throw Error(option + " attend un nombre entier d'au moins " + std::to_string(minimum));
    }
    return value;
}

} // namespace tw::cli
