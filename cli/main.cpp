// tarnwell-cli: the messenger without a screen, for scripts, bots and operators.
// The same libraries and rules as the desktop program; results as JSON lines.

#include "build_config.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/profile.h"
#include "cli/terminal.h"
#include "core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// Status for a command line that was not accepted; a profile or command that fails afterwards
// gives 1.
constexpr int kUsageStatus = 2;

void printUsage() {
    std::string text =
        "Usage : tarnwell-cli [--profile DOSSIER] [--server URL] COMMANDE [ARGUMENTS]\n"
        "\n"
        "Options communes :\n"
        "  --profile DOSSIER  le profil : historique et coffre chiffré (défaut : "
        "./tarnwell-profil)\n"
        "  --server URL       le serveur (défaut : ";
    text += tw::build::kServerUrl;
    text += ")\n"
            "  --loopback         connexions de pair à pair sur 127.0.0.1 seulement\n"
            "  --help             cette aide, ou celle d'une commande\n"
            "  --version          la version\n"
            "\n"
            "Secrets : TARNWELL_PASSPHRASE (coffre du profil) et TARNWELL_PASSWORD (compte),\n"
            "sinon demandés au terminal.\n"
            "\n"
            "Commandes :\n";
    for (const tw::cli::CommandHelp& command : tw::cli::commandTable()) {
        char line[256];
        // Names are padded to 14 columns so that the summaries line up: a 5-letter name gets 9
        // spaces, then the separating one.
        std::snprintf(line, sizeof line, "  %-14s %s\n", command.name, command.summary);
        text += line;
    }
    text += "\nChaque résultat est un objet JSON par ligne ; les erreurs, en français, sur la "
            "sortie d'erreur.\n";
    std::fputs(text.c_str(), stdout);
}

void printCommandHelp(const tw::cli::CommandHelp& command) {
    std::printf("Usage : tarnwell-cli [options] %s\n\n%s.\n", command.usage, command.summary);
}

// Plain http only to this computer: anything else would carry tokens in the clear.
bool acceptableServer(const QString& url) {
    // Anchored at both ends: localhost:8080 passes, but a name that merely starts with localhost
    // does not, since only a port of one to five digits and one slash may follow the host.
    static const QRegularExpression loopback(
        QStringLiteral("^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]{1,5})?/?$"));
    const QUrl parsed(url);
    return loopback.match(url).hasMatch() ||
           (parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
            !parsed.host().isEmpty());
}

// Ends the event loop whether the command returns or throws a std::exception; without the exit()
// call main() would stay in exec(). The references belong to main(), which outlives the loop.
QCoro::Task<void> run(tw::cli::Profile& profile, tw::cli::Arguments arguments,
                      tw::cli::Interruption& interruption, int& status) {
    try {
        status = co_await tw::cli::runCommand(profile, std::move(arguments), interruption);
    } catch (const std::exception& e) {
        tw::cli::printError(e.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwell-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tw::build::kVersion));

    tw::cli::Arguments arguments;
    try {
        arguments = tw::cli::parseArguments(QCoreApplication::arguments());
    } catch (const std::exception& e) {
        tw::cli::printError(e.what());
        return kUsageStatus;
    }
    // Version and help are answered before the profile is built, so they ask for no passphrase.
    if (arguments.has("--version")) {
        std::printf("tarnwell-cli %s\n", tw::build::kVersion);
        return 0;
    }
    if (arguments.command.empty()) {
        printUsage();
        // The same text serves both cases, but a missing command is an error (2) unless help was
        // asked for (0).
        return arguments.has("--help") ? 0 : kUsageStatus;
    }
    const tw::cli::CommandHelp* command = tw::cli::findCommand(arguments.command);
    if (!command) {
        tw::cli::printError("Commande inconnue : " + arguments.command +
                            " (tarnwell-cli --help les liste)");
        return kUsageStatus;
    }
    if (arguments.has("--help")) {
        printCommandHelp(*command);
        return 0;
    }
    // An option the command does not list is refused rather than ignored, and before the profile
    // is opened, so a typing slip costs no passphrase prompt. The flags below follow the same
    // rule.
    for (const auto& [option, value] : arguments.options) {
        const bool global = option == "--profile" || option == "--server";
        if (!global && std::find(command->options.begin(), command->options.end(), option) ==
                           command->options.end()) {
            tw::cli::printError(option + " ne s'applique pas à « " + arguments.command + " »");
            return kUsageStatus;
        }
    }
    for (const std::string& flag : arguments.flags) {
        const bool global = flag == "--help" || flag == "--version" || flag == "--loopback";
        if (!global && std::find(command->options.begin(), command->options.end(), flag) ==
                           command->options.end()) {
            tw::cli::printError(flag + " ne s'applique pas à « " + arguments.command + " »");
            return kUsageStatus;
        }
    }
    if (arguments.positional.size() < command->minArguments ||
        arguments.positional.size() > command->maxArguments) {
        tw::cli::printError(std::string("Arguments attendus : ") + command->usage);
        return kUsageStatus;
    }

    tw::cli::ProfileOptions options;
    options.folder =
        QDir(QString::fromStdString(arguments.option("--profile").value_or("tarnwell-profil")))
            .absolutePath();
    options.serverUrl = arguments.option("--server").value_or(tw::build::kServerUrl);
    while (!options.serverUrl.empty() && options.serverUrl.back() == '/') {
        options.serverUrl.pop_back();
    }
    if (!acceptableServer(QString::fromStdString(options.serverUrl))) {
        tw::cli::printError(
            "--server accepte https://… ou un serveur local (http://127.0.0.1:PORT)");
        return kUsageStatus;
    }
    // Only the host is kept, without scheme or port: a server on chat.example:8443 gives
    // chat.example.
    options.stunHost = QUrl(QString::fromStdString(options.serverUrl)).host().toStdString();
    options.loopbackOnly = arguments.has("--loopback");

    std::unique_ptr<tw::cli::Profile> profile;
    try {
        // This reads the passphrase and opens the vault, so it waits until the whole command line
        // has been accepted.
        profile = std::make_unique<tw::cli::Profile>(options);
    } catch (const std::exception& e) {
        tw::cli::printError(e.what());
        return 1;
    }
    // interruption and status are used by reference for as long as the command runs, so they must
    // live until exec() has returned.
    tw::cli::Interruption interruption;
    int status = 0;
    // The command starts from inside the loop because QCoreApplication::exit() has no effect
    // before exec(): a command that finished without waiting would otherwise leave the loop
    // running for good. Dropping the returned task does not stop the coroutine.
    QTimer::singleShot(0, &app, [&] { run(*profile, arguments, interruption, status); });
    const int exitCode = QCoreApplication::exec();
    // Called while the profile still exists, since the warm-up clears a flag in it.
    profile->finishWarmUp();
    // run() hands its status to exit(), so the two agree after a command has ended; status counts
    // only when the loop returned 0.
    return exitCode != 0 ? exitCode : status;
}
