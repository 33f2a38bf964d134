// tarnwell-server: the reference server for development, tests and small deployments.

#include "build_config.h"
#include "server/backup.h"
#include "server/server_options.h"
#include "server/stop_signal.h"
#include "server/tarnwell_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

// Reads the command line into options, then prints a text, runs a backup or a restore, or starts
// the server and stays in Qt's event loop until it is told to stop. A standard exception thrown on
// the way is printed to stderr and ends the process with code 1. Stopping takes two steps: the
// StopSignal callback refuses new connections and starts the settle timer, and that timer's
// timeouts decide when the loop may quit.
int main(int argc, char** argv) {
    // Qt's GLib event loop keeps its socket notifiers in a list walked at each change:
    // with thousands of channels its own loop costs less.
    qputenv("QT_NO_GLIB", "1");
    // Qt picks its event dispatcher while this object is built, so the variable above has to be
    // set before it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tarnwell-server");
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tw::build::kVersion));
    try {
        const tw::server::ServerOptions options =
            tw::server::parseServerOptions(QCoreApplication::arguments());
        // Without a config there is nothing to run: the text is the whole answer, and the exit
        // code is 0. Past this test the config may be dereferenced.
        if (!options.config) {
            std::fputs(qPrintable(options.text), stdout);
            return 0;
        }
        const tw::server::ServerConfig& config = *options.config;
        if (options.task == tw::server::ServerTask::Backup) {
            tw::server::backupDatabase(config, options.archive);
            std::printf("Sauvegarde écrite : %s\n", qPrintable(options.archive));
            return 0;
        }
        if (options.task == tw::server::ServerTask::Restore) {
            tw::server::restoreDatabase(config, options.archive);
            std::printf("Base restaurée dans %s\n",
                        qPrintable(QDir(config.dataFolder).absolutePath()));
            return 0;
        }
        tw::server::TarnwellServer server(config);
        const quint16 port = server.start();
        QString host = config.listen.toString();
        if (config.listen.protocol() == QAbstractSocket::IPv6Protocol) {
            host = "[" + host + "]";
        }
        std::printf("Tarnwell : serveur de référence sur http://%s:%u\n", qPrintable(host), port);
        std::printf("Données : %s\n", qPrintable(QDir(config.dataFolder).absolutePath()));
        if (const auto metricsPort = server.metricsPort()) {
            std::printf("Mesures (Prometheus) : http://%s:%u/metrics\n",
                        qPrintable(config.metricsListen->address.toString()), *metricsPort);
        }
        std::printf("Paiements Mobile Money simulés (bac à sable) : réussis après %.0f s, "
                    "refusés pour un numéro finissant par 99.\n",
                    config.paymentDelayMs / 1000.0);
        if (const auto& demo = server.demo()) {
            std::printf("Démo : code du groupe « Salle commune » : %s\n", demo->groupCode.c_str());
            std::printf("Démo : administrateur %s, mot de passe de cette session : %s\n",
                        demo->adminUsername.c_str(), demo->adminPassword.c_str());
        }
        // Output to a pipe or a file is buffered in full, so without this flush a process waiting
        // for the lines above could see nothing while the loop runs.
        std::fflush(stdout);
        // A graceful stop: no new connection, channels closed as "going away", then
        // the requests under way have the grace period to be answered.
        QElapsedTimer stopping;
        QTimer settle;
        const tw::server::StopSignal stop([&] {
            // The clock is invalid until its first start, so a repeated signal neither restarts
            // the grace period nor announces the stop twice.
            if (stopping.isValid()) {
                return;
            }
            std::printf("Arrêt demandé : les appareils se reconnectent ailleurs.\n");
            std::fflush(stdout);
            stopping.start();
            server.stopAccepting();
            // The timer repeats: the test below runs about every 50 ms until it quits the loop.
            settle.start(50);
        });
        QObject::connect(&settle, &QTimer::timeout, &app, [&] {
            const qint64 grace = config.shutdownGraceSeconds * 1000LL;
            // The channels close first; a moment more lets answers under way leave.
            const bool quiet = server.channelCount() == 0 && stopping.elapsed() >= 250;
            // With a grace of 10 s, channels all gone after 120 ms let the loop quit at the first
            // tick from 250 ms on, while one channel that stays open holds it until the first tick
            // from 10,000 ms on.
            if (quiet || stopping.elapsed() >= grace) {
                QCoreApplication::quit();
            }
        });
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwell-server : %s\n", e.what());
        return 1;
    }
}
