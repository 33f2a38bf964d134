// Start-up of the desktop program: process start to the first frame of the main
// window of a signed-in profile with 20 groups, against a bare Qt Quick window
// with one text; and the memory the program holds once idle. Each start runs in
// a child process of this program, under the offscreen platform.

#include "host/command_bridge.h"
#include "host/host_window.h"
#include "server/tarnwell_server.h"
#include "ui/app_root.h"

#include "crypto/envelope.h"
#include "crypto/json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(TarnwellPlugin)

using tw::Json;

namespace {

constexpr int kRepetitions = 3;

// Milliseconds since this process started, from the kernel's own start time.
double sinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto afterName = text.rfind(')');
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            startTicks = std::stoull(field);
        }
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double pssMib() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::stod(line.substr(4)) / 1024.0;
        }
    }
    return 0;
}

// Secrets in a file the parent wrote: the profile's vault, for this benchmark only.
class FileCredentialStore final : public tw::host::CredentialStore {
public:
    explicit FileCredentialStore(const QString& path)
        : m_entries(Json::parse(std::ifstream(path.toStdString()))) {}
    std::optional<std::string> read(const std::string& name) override {
        const auto it = m_entries.find(name);
        return it == m_entries.end() ? std::nullopt : std::optional(it->get<std::string>());
    }
    void write(const std::string& name, const std::string& value) override { m_entries[name] = value; }
    void remove(const std::string& name) override { m_entries.erase(name); }

private:
    Json m_entries;
};

class NoNotifications final : public tw::host::Notifier {
public:
    void notify(const std::string&, const std::string&) override {}
};

int bareWindow(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickView view;
    QQmlComponent text(view.engine());
    text.setData("import QtQuick\nRectangle { width: 1200; height: 780; color: \"#17191f\"\n"
                 "  Text { anchors.centerIn: parent; text: \"Chargement…\"; color: \"#a8a194\" } }",
                 QUrl());
    view.setContent(QUrl(), &text, text.create());
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        std::printf("first_frame_ms %.1f\n", sinceProcessStart());
        std::fflush(stdout);
        app.exit(0);
    });
    view.show();
    return app.exec();
}

int programWindow(int argc, char** argv, const QString& secrets, const QString& url,
                  const QString& dataFolder) {
    QGuiApplication app(argc, argv);
    tw::host::HostConfig config;
    config.serverUrl = QUrl(url);
    config.stunHost = "127.0.0.1";
    config.dataFolder = dataFolder;
    static const tw::host::EmbeddedFiles files = tw::host::EmbeddedFiles::builtIn();
    auto bridge = std::make_shared<tw::host::CommandBridge>(
        std::make_shared<tw::host::SecretCommands>(std::make_shared<FileCredentialStore>(secrets)),
        std::make_shared<NoNotifications>());
    tw::host::HostWindow window(config, files, bridge);
    if (window.load()) {
        return 1;
    }
    bool measured = false;
    auto* root = window.view().rootObject();
    auto* appRoot = root ? root->findChild<tw::ui::AppRoot*>() : nullptr;
    QObject::connect(&window.view(), &QQuickWindow::frameSwapped, [&] {
        if (measured || !appRoot || appRoot->view() != QLatin1String("app")) {
            return;
        }
        measured = true;
        std::printf("first_frame_ms %.1f\n", sinceProcessStart());
        std::fflush(stdout);
        QTimer::singleShot(5000, &app, [&] {
            std::printf("pss_mib %.1f\n", pssMib());
            std::fflush(stdout);
            app.exit(0);
        });
    });
    window.view().show();
    return app.exec();
}

// Runs this program as a child and gives the numbers it printed, by name.
std::map<std::string, double> child(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    std::map<std::string, double> figures;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2) {
            figures[words[0].toStdString()] = words[1].toDouble();
        }
    }
    return figures;
}

Json call(QNetworkAccessManager& network, const QString& base, const QByteArray& method,
          const QString& path, const Json& body, const std::string& token = {}) {
    QNetworkRequest request(QUrl(base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.empty()) {
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    }
    QNetworkReply* reply = network.sendCustomRequest(
        request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    const QByteArray data = reply->readAll();
    return Json::parse(data.toStdString(), nullptr, false);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--bare") {
        return bareWindow(argc, argv);
    }
    if (argc >= 5 && std::string(argv[1]) == "--window") {
        return programWindow(argc, argv, QString::fromLocal8Bit(argv[2]),
                             QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    tw::server::ServerConfig config;
    config.listen = QHostAddress::LocalHost;
    config.port = 0;
    config.passwordCost = tw::server::PasswordCost::minimal();
    config.paymentDelayMs = 0;
    config.dataFolder = data.filePath("server");
    tw::server::TarnwellServer server(config);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.start());

    // A signed-in profile whose home holds 20 groups.
    QNetworkAccessManager network;
    const tw::crypto::DeviceKeys keys = tw::crypto::generateDeviceKeys();
    const Json device{{"name", "Banc d'essai"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}};
    const Json auth = call(network, base, "POST", "/v1/auth/register",
                           Json{{"username", "awa"}, {"displayName", "Awa"},
                                {"password", "motdepasse-solide"}, {"acceptCgu", true},
                                {"cguVersion", "2026-11-23"}, {"device", device}});
    const std::string token = auth["token"];
    const Json payment = call(network, base, "POST", "/v1/payments/community",
                              Json{{"communityName", "Réseau du Zou"}, {"orgName", "Awa SARL"},
                                   {"network", "MTN"}, {"phone", "01 97 00 00 00"}},
                              token);
    call(network, base, "GET", "/v1/payments/" + QString::fromStdString(payment["id"]), Json(), token);
    const std::string community =
        call(network, base, "GET", "/v1/home", Json(), token)["communities"][0]["id"];
    for (int i = 0; i < 18; ++i) {
        call(network, base, "POST", QString::fromStdString("/v1/communities/" + community + "/groups"),
             Json{{"name", "Groupe " + std::to_string(i + 1)}}, token);
    }
    const QString secrets = data.filePath("secrets.json");
    {
        std::ofstream out(secrets.toStdString());
        out << Json{{"session", Json{{"token", token}, {"userId", auth["userId"]},
                                     {"deviceId", auth["deviceId"]}, {"username", "awa"}}
                                    .dump()},
                    {"device-keys", keys.toJsonText().str()}}
                   .dump();
    }

    std::vector<double> ours;
    std::vector<double> bare;
    double pss = 0;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto window = child({"--window", secrets, base, data.filePath("profile")});
        ours.push_back(window.count("first_frame_ms") ? window.at("first_frame_ms") : 0);
        pss = std::max(pss, window.count("pss_mib") ? window.at("pss_mib") : 0);
        bare.push_back(child({"--bare"})["first_frame_ms"]);
        std::printf("repetition %d: Tarnwell %.0f ms, bare window %.0f ms\n", i + 1, ours.back(),
                    bare.back());
    }
    std::printf("figure ui_first_frame_ms %.0f\n", median(ours));
    std::printf("figure ui_start_ratio %.2f\n", median(bare) / median(ours));
    std::printf("figure ui_idle_pss_mib %.0f\n", pss);
    return 0;
}
