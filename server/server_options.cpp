/*
 * Turns the command line, and the configuration file it may name, into a checked ServerConfig plus
 * the task to run. Help and version return early with a text and no configuration. Otherwise the
 * task is settled first, then the file is read, and an OptionSource picks each value from the
 * command line, the file or the default and passes it to a small reader that converts it or throws
 * tw::Error. A bad value therefore stops the start with a message naming the option or the place
 * in the file.
 */
#include "server/server_options.h"

#include "build_config.h"
#include "core/error.h"
#include "server/config_file.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <functional>

namespace tw::server {

namespace {

// One option as given on the command line or in the file, with where it came from.
class OptionSource {
public:
    OptionSource(const QCommandLineParser& parser, const std::optional<ConfigFile>& file)
        : m_parser(parser)
        , m_file(file) {}

    // The command line, else the file, else the built-in default; an empty value
    // in the file counts as absent.
    [[nodiscard]] bool isSet(const QCommandLineOption& option) const {
        // False when only the built-in default applies. The options without a default are guarded
        // by this test, so their readers are not run on an empty text.
        return m_parser.isSet(option) || fromFile(option) != nullptr;
    }
    [[nodiscard]] QString value(const QCommandLineOption& option) const {
        // A file entry is found only when the command line is silent, so the parser's own value is
        // then either the typed one or the default. For the port: a file saying 8080 gives 8080,
        // adding --port 9000 gives 9000, and neither gives 3010.
        const ConfigValue* inFile = fromFile(option);
        return inFile ? inFile->text : m_parser.value(option);
    }

    // Reads the value with `read`, which throws tw::Error saying what was expected;
    // the error then names the option, or the file and line.
    template <typename T>
    T read(const QCommandLineOption& option, const std::function<T(const QString&)>& reader) const {
        try {
            // The default goes through the reader too, so a default declared below must satisfy
            // its own reader's limits.
            return reader(value(option));
        } catch (const Error& e) {
            const QString name = option.names().front();
            // An entry found here means the refused text came from the file; otherwise it came
            // from the command line or the default and the message shows the option with its
            // dashes.
            if (fromFile(option)) {
                throw Error("Configuration : " + name.toStdString() + " : " + e.what() + " " +
                            m_file->where(name));
            }
            throw Error("--" + name.toStdString() + " : " + e.what());
        }
    }

private:
    // The one place where precedence is decided: null when the option was typed, when there is no
    // file, or when the entry is missing or empty. Entries are looked up by the option's first
    // name, which is therefore also its key in the file.
    [[nodiscard]] const ConfigValue* fromFile(const QCommandLineOption& option) const {
        if (m_parser.isSet(option) || !m_file) {
            return nullptr;
        }
        const auto found = m_file->values.find(option.names().front());
        return found == m_file->values.end() || found->second.text.isEmpty() ? nullptr
                                                                             : &found->second;
    }

    // References, not copies: the parser and the file must outlive this object, as the locals of
    // parseServerOptions do.
    const QCommandLineParser& m_parser;
    const std::optional<ConfigFile>& m_file;
};

quint16 readPort(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The number is read as a wider type and bounded before the cast; without the bound, 65536
    // would wrap to 0, which asks for a free port.
    if (!ok || port > 65535) {
        throw Error("nombre de 0 à 65535 attendu");
    }
    return static_cast<quint16>(port);
}

QHostAddress readAddress(const QString& text) {
    QHostAddress address;
    // Takes a literal IPv4 or IPv6 address and resolves no names, so "localhost" is refused.
    if (!address.setAddress(text)) {
        throw Error("adresse IP attendue");
    }
    return address;
}

std::string readUsername(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^[a-z0-9._-]{3,32}$"));
    // Trimmed and lowered before the check, so " Alice.B " is accepted and becomes "alice.b",
    // while "al" is refused as too short.
    const QString name = text.trimmed().toLower();
    if (!shape.match(name).hasMatch()) {
        throw Error("identifiant de 3 à 32 caractères attendu (lettres, chiffres, « . », « _ », "
                    "« - »)");
    }
    return name.toStdString();
}

int readPaymentDelayMs(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 3600) {
        throw Error("secondes de 0 à 3600 attendues");
    }
    // Fractions are allowed: "1.5" gives 1500 and the default "8" gives 8000. The upper bound of
    // 3600 gives 3,600,000, well within an int.
    return static_cast<int>(seconds * 1000);
}

// "https://tw.example.com" or "http://host:port", without a path; any final "/"
// is dropped so that paths can be added to it.
QString readPublicUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    const QString path = url.path();
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") ||
        url.host().isEmpty() || (!path.isEmpty() && path != "/") || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        throw Error("adresse « https://nom[:port] » attendue");
    }
    url.setPath(QString());
    return url.toString();
}

// "postgresql://USER@HOST:PORT/NAME". A password written in it would show in the
// process list and in the configuration's backups: it comes from a file
// (database-password-file, systemd's credential) or PGPASSWORD or ~/.pgpass.
std::string readDatabaseUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // The path includes its leading slash, so a size below 2 means that no database is named: "/"
    // is refused and "/tw" passes.
    if (!url.isValid() || (url.scheme() != "postgresql" && url.scheme() != "postgres") ||
        url.path().size() < 2 || url.hasFragment()) {
        throw Error("adresse « postgresql://utilisateur@hôte:port/base » attendue");
    }
    // PostgreSQL addresses can carry a password as a query parameter as well as after the user
    // name, so both places are checked. The search is for the bare word, so a parameter that
    // merely contains it is refused too.
    if (!url.password().isEmpty() || url.query().contains(QStringLiteral("password"))) {
        throw Error("le mot de passe ne se met pas dans l'adresse : donne-le par "
                    "database-password-file, PGPASSWORD ou ~/.pgpass");
    }
    // The text is returned as it was given, not as QUrl would write it again.
    return text.toStdString();
}

// The database's password, from a file only the service may read: its first line.
std::string readPasswordFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error("fichier illisible (" + file.errorString().toStdString() + ")");
    }
    // Reads at most 4096 bytes of the first line and ignores the rest of the file. Trimming
    // removes the line ending, and also means that a secret cannot begin or end with white space.
    // The TURN secret is read through here as well.
    const QByteArray line = file.readLine(4096);
    std::string password = line.trimmed().toStdString();
    if (password.empty()) {
        throw Error("le fichier ne contient pas de mot de passe");
    }
    return password;
}

// systemd's LoadCredential= puts the file here, readable by the service's own
// dynamic user: the way that works with a hardened unit.
QString credentialFile(const QString& name) {
    // An empty result means there is no such credential, because the variable is unset or the file
    // is absent, and callers carry on without it. A file that exists but cannot be read is an
    // error later, in readPasswordFile.
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty()) {
        return {};
    }
    const QString file = QDir(folder).filePath(name);
    return QFile::exists(file) ? file : QString();
}

// "turn:host[:port][?transport=udp|tcp]" and "turns:host[:port][?transport=tcp]",
// separated by commas.
std::vector<std::string> readTurnUris(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral("^turns?:[A-Za-z0-9.-]+(:[0-9]{1,5})?(\\?transport=(udp|tcp))?$"));
    std::vector<std::string> uris;
    // Empty parts are dropped before trimming: "turn:a,,turn:b" gives two URIs, whereas a part
    // made only of spaces becomes empty afterwards and fails the pattern.
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString uri = part.trimmed();
        // The pattern alone would let "turns:host:443?transport=udp" through; the second test
        // refuses it, since turns: is taken over TCP only.
        if (!shape.match(uri).hasMatch() ||
            (uri.startsWith(QStringLiteral("turns:")) && uri.endsWith(QStringLiteral("=udp")))) {
            throw Error("URI « turn:hôte:port?transport=udp|tcp » ou « turns:hôte:port » "
                        "attendue, pas « " +
                        uri.toStdString() + " »");
        }
        uris.push_back(uri.toStdString());
    }
    // Reached with an empty list when the text holds nothing but commas.
    if (uris.empty()) {
        throw Error("au moins une URI turn: attendue");
    }
    return uris;
}

std::string readStunUri(const QString& text) {
    // Unlike a TURN URI, this one takes no transport parameter. White space around it is ignored.
    static const QRegularExpression shape(QStringLiteral("^stun:[A-Za-z0-9.-]+(:[0-9]{1,5})?$"));
    if (!shape.match(text.trimmed()).hasMatch()) {
        throw Error("URI « stun:hôte[:port] » attendue");
    }
    return text.trimmed().toStdString();
}

int readGraceSeconds(const QString& text) {
    bool ok = false;
    const int seconds = text.toInt(&ok);
    // Zero is allowed and leaves requests under way no time at all.
    if (!ok || seconds < 0 || seconds > 300) {
        throw Error("secondes de 0 à 300 attendues");
    }
    return seconds;
}

// "127.0.0.1:9464", "[::1]:9464".
ListenAddress readListenAddress(const QString& text) {
    // The last colon separates the port, because an IPv6 address has colons of its own. In
    // "[::1]:9464" it is at index 5, which leaves "[::1]" and then, without brackets, "::1". The
    // test below refuses both a missing colon (-1) and an empty address (0).
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        throw Error("« adresse:port » attendu");
    }
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    return ListenAddress{readAddress(host), readPort(text.mid(colon + 1))};
}

// A whole number from `low` to `high`, for the settings that count.
std::function<long long(const QString&)> wholeNumber(long long low, long long high) {
    // The bounds are captured by value because the returned function outlives this call. With
    // wholeNumber(1, 36500), "365" gives 365, while "0", "36501" and "1.5" are refused.
    return [low, high](const QString& text) {
        bool ok = false;
        const long long value = text.toLongLong(&ok);
        if (!ok || value < low || value > high) {
            throw Error("nombre entier de " + std::to_string(low) + " à " + std::to_string(high) +
                        " attendu");
        }
        return value;
    };
}

int readTurnTtl(const QString& text) {
    bool ok = false;
    const int seconds = text.toInt(&ok);
    // Seven days at most, 7 * 86400 = 604800. Zero is refused here, unlike for the shutdown grace.
    if (!ok || seconds < 1 || seconds > 7 * 86400) {
        throw Error("secondes de 1 à 604800 attendues");
    }
    return seconds;
}

} // namespace

// Expects the program's name as the first argument, as QCommandLineParser does. For help and
// version the result has no configuration, only a text to show; otherwise the configuration is set
// and the text is empty. Wrong input throws tw::Error.
ServerOptions parseServerOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Serveur de référence de Tarnwell");
    const QCommandLineOption help({"h", "help"}, "Affiche cette aide.");
    const QCommandLineOption version({"v", "version"}, "Affiche la version.");
    // Where an option has a default here, this text is what fills the configuration, even when the
    // option is absent, and it replaces the initial value in ServerConfig. Keep the two in step
    // when changing either.
    const QCommandLineOption port("port", "Port d'écoute (0 : un port libre).", "port", "3010");
    const QCommandLineOption listen("listen", "Adresse d'écoute.", "adresse", "127.0.0.1");
    const QCommandLineOption data("data", "Dossier des données.", "dossier");
    const QCommandLineOption database(
        "database",
        "Base PostgreSQL partagée par les nœuds (postgresql://utilisateur@hôte:port/base) ; "
        "sans elle, SQLite dans le dossier des données.",
        "url");
    const QCommandLineOption databasePassword(
        "database-password-file",
        "Fichier dont la première ligne est le mot de passe de la base PostgreSQL (par défaut, "
        "l'identifiant « database-password » de systemd s'il existe, sinon PGPASSWORD ou "
        "~/.pgpass).",
        "fichier");
    const QCommandLineOption seed("seed-demo", "Crée une communauté de démonstration.");
    const QCommandLineOption superAdmin("super-admin", "Compte super-administrateur.",
                                        "identifiant");
    const QCommandLineOption delay("payment-delay", "Délai des paiements simulés.", "secondes",
                                   "8");
    const QCommandLineOption apk("apk", "Paquet Android proposé au téléchargement.", "fichier");
    const QCommandLineOption trustedProxies(
        "trusted-proxies",
        "Mandataires inverses dont les en-têtes X-Forwarded-For, X-Forwarded-Proto et Forwarded "
        "sont crus (adresses ou plages CIDR séparées par des virgules).",
        "adresses");
    const QCommandLineOption publicUrl(
        "public-url", "Adresse publique du serveur, pour les liens qu'il donne.", "url");
    const QCommandLineOption turnUris(
        "turn-uris",
        "URI du relais TURN de l'entreprise (coturn), séparées par des virgules "
        "(turn:hôte:3478?transport=udp, turns:hôte:443?transport=tcp).",
        "uris");
    const QCommandLineOption turnSecretFile(
        "turn-secret-file",
        "Fichier dont la première ligne est le secret partagé avec le relais TURN "
        "(static-auth-secret de coturn ; par défaut, l'identifiant « turn-secret » de systemd).",
        "fichier");
    // In the configuration file only: on a command line it would show in the process list.
    const QCommandLineOption turnSecret("turn-secret", "Secret partagé avec le relais TURN.",
                                        "secret");
    const QCommandLineOption turnTtl("turn-ttl", "Durée de vie des identifiants du relais TURN.",
                                     "secondes", "86400");
    const QCommandLineOption stunUri(
        "stun-uri", "Serveur STUN annoncé aux appareils (par défaut stun:ce-serveur:3478).", "uri");
    const QCommandLineOption shutdownGrace(
        "shutdown-grace-seconds",
        "À l'arrêt (SIGTERM), le temps laissé aux requêtes en cours avant de quitter.", "secondes",
        "10");
    const QCommandLineOption metricsListen(
        "metrics-listen",
        "Adresse où servir les mesures au format Prometheus (adresse:port, jamais le port "
        "public ; aucune par défaut).",
        "adresse:port");
    const QCommandLineOption auditRetention(
        "audit-retention-days", "Durée de conservation du journal d'audit.", "jours", "365");
    const QCommandLineOption postsPerSecond(
        "posts-per-second", "Messages par seconde qu'un utilisateur peut envoyer durablement.",
        "nombre", "10");
    const QCommandLineOption postsBurst(
        "posts-burst", "Messages qu'un utilisateur peut envoyer d'un coup.", "nombre", "30");
    const QCommandLineOption postBytesPerMinute(
        "post-bytes-per-minute", "Octets de messages chiffrés par minute et par utilisateur.",
        "octets", "67108864");
    const QCommandLineOption signalsPerSecond(
        "signals-per-second", "Signaux WebRTC par seconde et par appareil.", "nombre", "100");
    const QCommandLineOption framesPerSecond(
        "frames-per-second", "Trames reçues par seconde sur un canal temps réel.", "nombre", "200");
    const QCommandLineOption to("to", "Avec « backup » : le fichier de la sauvegarde.", "fichier");
    const QCommandLineOption from("from", "Avec « restore » : la sauvegarde à restaurer.",
                                  "fichier");
    const QCommandLineOption configFile(
        "config", "Fichier de configuration (les options de la ligne de commande l'emportent).",
        "fichier");
    // turn-secret is left out on purpose: typed on the command line, it is reported as an unknown
    // option. Any other option has to be in this list to be recognised there.
    parser.addOptions({help,
                       version,
                       port,
                       listen,
                       data,
                       database,
                       databasePassword,
                       seed,
                       superAdmin,
                       delay,
                       apk,
                       trustedProxies,
                       publicUrl,
                       turnUris,
                       turnSecretFile,
                       turnTtl,
                       stunUri,
                       shutdownGrace,
                       metricsListen,
                       auditRetention,
                       postsPerSecond,
                       postsBurst,
                       postBytesPerMinute,
                       signalsPerSecond,
                       framesPerSecond,
                       to,
                       from,
                       configFile});
    parser.addPositionalArgument(
        "tâche",
        "backup --to FICHIER : sauvegarde la base SQLite, serveur en marche ; "
        "restore --from FICHIER : la restaure dans un dossier de données vide.",
        "[backup|restore]");
    // parse() reports failure instead of ending the process as process() would, so the caller
    // decides how errors are shown.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            throw Error("Option inconnue : " + parser.unknownOptionNames().front().toStdString());
        }
        // An option followed by another argument takes it as its value, so one left without a
        // value is the last argument, and that is the one quoted.
        throw Error("Valeur manquante après « " + arguments.back().toStdString() + " »");
    }
    // Handled before the task and the configuration file are looked at, so help and version work
    // even when the file is broken.
    if (parser.isSet(help)) {
        return {std::nullopt, parser.helpText()};
    }
    if (parser.isSet(version)) {
        return {std::nullopt,
                "tarnwell-server " + QString::fromLatin1(build::kVersion) + QStringLiteral("\n")};
    }
    ServerTask task = ServerTask::Serve;
    QString archive;
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        // Exactly one word is accepted. The message quotes the last one, so "backup extra"
        // complains about "extra".
        if (positional.size() > 1 || (positional.front() != QLatin1String("backup") &&
                                      positional.front() != QLatin1String("restore"))) {
            throw Error("Argument inattendu : " + positional.back().toStdString());
        }
        const bool backup = positional.front() == QLatin1String("backup");
        task = backup ? ServerTask::Backup : ServerTask::Restore;
        // Each task has its own file option, and the message below takes its name from it: a bare
        // "backup" is told that it expects --to.
        const QCommandLineOption& file = backup ? to : from;
        archive = parser.value(file);
        if (archive.isEmpty()) {
            throw Error(positional.front().toStdString() + " attend --" +
                        file.names().front().toStdString() + " FICHIER");
        }
    } else if (parser.isSet(to) || parser.isSet(from)) {
        // Without a task these options would have no effect, so the start is refused rather than
        // serving as if nothing had been asked.
        throw Error("--to et --from s'emploient avec « backup » et « restore »");
    }

    std::optional<ConfigFile> file;
    if (parser.isSet(configFile)) {
        // The keys accepted from the file. seed-demo, to, from and config are absent because they
        // belong to the command line, while turn-secret is present only here. A new setting meant
        // for both places must be added to this list and to the parser's.
        QStringList known;
        for (const QCommandLineOption* option : {&port,
                                                 &listen,
                                                 &data,
                                                 &database,
                                                 &databasePassword,
                                                 &superAdmin,
                                                 &delay,
                                                 &apk,
                                                 &trustedProxies,
                                                 &publicUrl,
                                                 &turnUris,
                                                 &turnSecretFile,
                                                 &turnSecret,
                                                 &turnTtl,
                                                 &stunUri,
                                                 &shutdownGrace,
                                                 &metricsListen,
                                                 &auditRetention,
                                                 &postsPerSecond,
                                                 &postsBurst,
                                                 &postBytesPerMinute,
                                                 &signalsPerSecond,
                                                 &framesPerSecond}) {
            known << option->names().front();
        }
        file = readConfigFile(parser.value(configFile), known);
    }
    // Made after the file is read, since from here on each value may come from it.
    const OptionSource source(parser, file);

    ServerConfig config;
    config.port = source.read<quint16>(port, readPort);
    config.listen = source.read<QHostAddress>(listen, readAddress);
    // Without a folder given, the data goes under the user's generic data location, in a folder
    // named from the application id followed by "-server".
    config.dataFolder =
        source.isSet(data)
            ? source.value(data)
            : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                  .filePath(QString::fromLatin1(build::kApplicationId) + "-server");
    if (source.isSet(database)) {
        config.databaseUrl = source.read<std::string>(database, readDatabaseUrl);
    }
    if (source.isSet(databasePassword)) {
        // The named file comes first, then systemd's credential. When neither exists the password
        // stays empty and the configuration leaves it to PGPASSWORD or ~/.pgpass.
        config.databasePassword = source.read<std::string>(databasePassword, readPasswordFile);
    } else if (const QString file = credentialFile(QStringLiteral("database-password"));
               !file.isEmpty()) {
        // The credential is not an option, so OptionSource cannot name it in an error; the message
        // is completed here instead.
        try {
            config.databasePassword = readPasswordFile(file);
        } catch (const Error& e) {
            throw Error("Identifiant systemd « database-password » : " + std::string(e.what()));
        }
    }
    // Asked of the parser, not of the source, because the file does not accept this setting.
    config.seedDemo = parser.isSet(seed);
    if (source.isSet(superAdmin)) {
        config.superAdmin = source.read<std::string>(superAdmin, readUsername);
    }
    config.paymentDelayMs = source.read<int>(delay, readPaymentDelayMs);
    // Not checked here: it is empty when not given, and a path to a missing file is not noticed at
    // this point.
    config.apkFile = source.value(apk);
    if (source.isSet(trustedProxies)) {
        config.trustedProxies = source.read<TrustedProxies>(trustedProxies, &TrustedProxies::parse);
    }
    if (source.isSet(publicUrl)) {
        config.publicUrl = source.read<QString>(publicUrl, readPublicUrl);
    }
    if (source.isSet(turnUris)) {
        config.turnUris = source.read<std::vector<std::string>>(turnUris, readTurnUris);
    }
    if (source.isSet(turnSecretFile)) {
        // The secret is sought in order: the named file, the turn-secret entry of the
        // configuration, then systemd's credential. If none is found it stays empty.
        config.turnSecret = source.read<std::string>(turnSecretFile, readPasswordFile);
    } else if (file && file->values.count(turnSecret.names().front()) != 0 &&
               !file->values.at(turnSecret.names().front()).text.isEmpty()) {
        // Read straight from the file's values because the parser does not know this option. The
        // text is kept as the file reader gave it, with no trimming here.
        config.turnSecret = file->values.at(turnSecret.names().front()).text.toStdString();
    } else if (const QString file = credentialFile(QStringLiteral("turn-secret"));
               !file.isEmpty()) {
        try {
            // In this branch the name stands for the credential's path and hides the configuration
            // file of the same name.
            config.turnSecret = readPasswordFile(file);
        } catch (const Error& e) {
            throw Error("Identifiant systemd « turn-secret » : " + std::string(e.what()));
        }
    }
    config.turnTtlSeconds = source.read<int>(turnTtl, readTurnTtl);
    config.shutdownGraceSeconds = source.read<int>(shutdownGrace, readGraceSeconds);
    if (source.isSet(stunUri)) {
        config.stunUri = source.read<std::string>(stunUri, readStunUri);
    }
    if (source.isSet(metricsListen)) {
        config.metricsListen = source.read<ListenAddress>(metricsListen, readListenAddress);
    }
    // The upper bound of 36500 days is what makes the narrowing to int lossless.
    config.auditRetentionDays =
        static_cast<int>(source.read<long long>(auditRetention, wholeNumber(1, 36500)));
    AbuseLimits& limits = config.limits;
    // Rates are read as whole numbers and only then widened, so "2.5" is refused and the lowest
    // rate is one a second.
    limits.postsPerSecond =
        static_cast<double>(source.read<long long>(postsPerSecond, wholeNumber(1, 100000)));
    limits.postBurst = static_cast<int>(source.read<long long>(postsBurst, wholeNumber(1, 100000)));
    // From 1,048,576 to 1,099,511,627,776 bytes. The upper bound does not fit in 32 bits, hence
    // the long long shift and a value that is not narrowed. At the lower bound the limiter gets
    // about 17,476 bytes a second.
    limits.postBytesPerMinute =
        source.read<long long>(postBytesPerMinute, wholeNumber(1 << 20, 1LL << 40));
    limits.signalsPerSecond =
        static_cast<double>(source.read<long long>(signalsPerSecond, wholeNumber(1, 100000)));
    limits.framesPerSecond =
        static_cast<double>(source.read<long long>(framesPerSecond, wholeNumber(1, 100000)));
    // Backup and restore also carry the whole checked configuration, so a wrong setting stops them
    // as it stops serving. The archive path is empty when serving.
    return {config, {}, task, archive};
}

} // namespace tw::server
