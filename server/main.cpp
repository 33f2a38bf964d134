// tarnwell-server: the reference server for development, tests and small deployments.

#include "build_config.h"
#include "crypto/error.h"
#include "server/config_file.h"
#include "server/tarnwell_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <map>
#include <optional>

using tw::server::ServerConfig;

namespace {

ServerConfig parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Serveur de référence de Tarnwell");
    parser.addHelpOption();
    const QCommandLineOption port("port", "Port d'écoute (0 : un port libre).", "port", "3010");
    const QCommandLineOption listen("listen", "Adresse d'écoute.", "adresse", "127.0.0.1");
    const QCommandLineOption data("data", "Dossier des données.", "dossier");
    const QCommandLineOption seed("seed-demo", "Crée une communauté de démonstration.");
    const QCommandLineOption superAdmin("super-admin", "Compte super-administrateur.",
                                        "identifiant");
    const QCommandLineOption delay("payment-delay", "Délai des paiements simulés.", "secondes",
                                   "8");
    const QCommandLineOption apk("apk", "Paquet Android proposé au téléchargement.", "fichier");
    const QCommandLineOption configFile(
        "config", "Fichier de configuration (les options de la ligne de commande l'emportent).",
        "fichier");
    parser.addOptions({port, listen, data, seed, superAdmin, delay, apk, configFile});
    parser.addVersionOption();
    parser.process(app);

    // The command line, else the configuration file, else the built-in default; an
    // empty value in the file counts as absent. The file takes the options that
    // carry a value, under their own names.
    std::map<QString, QString> fromFile;
    if (parser.isSet(configFile)) {
        QStringList known;
        for (const QCommandLineOption* option :
             {&port, &listen, &data, &superAdmin, &delay, &apk}) {
            known << option->names().front();
        }
        fromFile = tw::server::readConfigFile(parser.value(configFile), known);
    }
    const auto fileValue = [&](const QCommandLineOption& option) -> std::optional<QString> {
        const auto found = fromFile.find(option.names().front());
        if (parser.isSet(option) || found == fromFile.end() || found->second.isEmpty()) {
            return std::nullopt;
        }
        return found->second;
    };
    const auto isSet = [&](const QCommandLineOption& option) {
        return parser.isSet(option) || fileValue(option).has_value();
    };
    const auto valueOf = [&](const QCommandLineOption& option) {
        return fileValue(option).value_or(parser.value(option));
    };

    ServerConfig config;
    bool ok = false;
    const uint portValue = valueOf(port).toUInt(&ok);
    if (!ok || portValue > 65535) {
        throw tw::Error("--port : nombre de 0 à 65535 attendu");
    }
    config.port = static_cast<quint16>(portValue);
    if (!config.listen.setAddress(valueOf(listen))) {
        throw tw::Error("--listen : adresse IP attendue");
    }
    config.dataFolder =
        isSet(data) ? valueOf(data)
                    : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                          .filePath(QString::fromLatin1(tw::build::kApplicationId) + "-server");
    config.seedDemo = isSet(seed);
    if (isSet(superAdmin)) {
        config.superAdmin = valueOf(superAdmin).trimmed().toLower().toStdString();
    }
    const double seconds = valueOf(delay).toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 3600) {
        throw tw::Error("--payment-delay : secondes de 0 à 3600 attendues");
    }
    config.paymentDelayMs = static_cast<int>(seconds * 1000);
    config.apkFile = valueOf(apk);
    return config;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tarnwell-server");
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tw::build::kVersion));
    try {
        const ServerConfig config = parseOptions(app);
        tw::server::TarnwellServer server(config);
        const quint16 port = server.start();
        QString host = config.listen.toString();
        if (config.listen.protocol() == QAbstractSocket::IPv6Protocol) {
            host = "[" + host + "]";
        }
        std::printf("Tarnwell : serveur de référence sur http://%s:%u\n", qPrintable(host), port);
        std::printf("Données : %s\n", qPrintable(QDir(config.dataFolder).absolutePath()));
        std::printf("Paiements Mobile Money simulés (bac à sable) : réussis après %.0f s, "
                    "refusés pour un numéro finissant par 99.\n",
                    config.paymentDelayMs / 1000.0);
        if (const auto& demo = server.demo()) {
            std::printf("Démo : code du groupe « Salle commune » : %s\n", demo->groupCode.c_str());
            std::printf("Démo : administrateur %s, mot de passe de cette session : %s\n",
                        demo->adminUsername.c_str(), demo->adminPassword.c_str());
        }
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwell-server : %s\n", e.what());
        return 1;
    }
}
