// Start-up of the desktop program: process start to the first frame of the main
// window of a signed-in profile with 20 groups, against a bare Qt Quick window
// with one text; the memory the program holds once idle; and the opening of a
// group of 10,000 stored messages, from the click to its list drawn at the
// bottom, against the history store's own reading of them; in that profile, a
// keystroke in the history search to its first results drawn. Each run is a
// child process of this program, under the offscreen platform.

#include "bench/common/guarded_main.h"
#include "common/run_task.h"
#include "core/json.h"
#include "crypto/envelope.h"
#include "crypto/message_acts.h"
#include "host/command_table.h"
#include "host/host_window.h"
#include "server/tarnwell_server.h"
#include "ui/models/app_root.h"
#include "ui/models/main_model.h"
#include "ui/models/search_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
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

// Pulls the statically linked QML plugin into the executable; without this reference the linker
// could leave it out and the window's QML would not find the module's types.
Q_IMPORT_QML_PLUGIN(TarnwellPlugin)

using tw::Json;

namespace {

// Sorts its own copy, so the caller's order is kept. Takes the element at index size / 2: index 1
// of 3 values, index 2 of 5, and the upper of the two middle ones for an even count. An empty list
// gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Odd, so that median() lands on the true middle run.
constexpr int kRepetitions = 3;
// Shared by the generator and by the checks on what was stored, listed and drawn, so a run over a
// shorter history fails instead of giving a flattering time.
constexpr int kStoredMessages = 10000;

// Milliseconds since this process started, from the kernel's own start time.
double sinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses, which may itself hold spaces or
    // parentheses. Cutting at the last ')' is the only split that holds for any name.
    const auto afterName = text.rfind(')');
    // Skips the parenthesis and the space after it, so the first word read is field 3, where the
    // loop's count begins.
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        // Field 22 is the start time, in clock ticks since boot.
        if (i == 22) {
            startTicks = std::stoull(field);
        }
    }
    // Counts from boot with time spent suspended included, the same origin as the start ticks; the
    // wall clock could not be subtracted from them.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs =
        static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // Ticks become milliseconds: at 100 ticks a second, a start at tick 250 is 2,500 ms after
    // boot, and the result is no finer than 10 ms.
    return nowMs -
           static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads the proportional set size, where a page shared by several processes counts for each one's
// share only, so common libraries are not charged whole to this program. Gives 0 if the file or
// the line is absent.
double pssMib() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        // A prefix test; the colon keeps out the longer names that also begin with Pss. The number
        // is read past the leading blanks and up to the unit: "Pss:   51200 kB" gives 51200 / 1024
        // = 50 MiB.
        if (line.rfind("Pss:", 0) == 0) {
            return std::stod(line.substr(4)) / 1024.0;
        }
    }
    return 0;
}

// Secrets in a file the parent wrote: the profile's vault, for this benchmark only.
class FileCredentialStore final : public tw::host::CredentialStore {
public:
    // Parses the file once and never writes it back: changes live in m_entries until the process
    // ends, so each child starts from the same secrets.
    explicit FileCredentialStore(const QString& path)
        : m_entries(Json::parse(std::ifstream(path.toStdString()))) {}
    // An unknown name gives an empty optional. The values must be JSON strings, which is why the
    // parent stores the session as dumped text and not as a nested object.
    std::optional<std::string> read(const std::string& name) override {
        const auto it = m_entries.find(name);
        return it == m_entries.end() ? std::nullopt : std::optional(it->get<std::string>());
    }
    void write(const std::string& name, const std::string& value) override {
        m_entries[name] = value;
    }
    void remove(const std::string& name) override { m_entries.erase(name); }

private:
    Json m_entries;
};

// Drops every notification, so that none reaches the desktop during a run.
class NoNotifications final : public tw::host::Notifier {
public:
    void notify(const tw::host::Notification&) override {}
};

// The yardstick for the program's own start: same clock, same signal and same window process
// set-up, but a scene of one rectangle and one text, and exit at the first frame.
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
        // Standard output is a pipe to the parent here, hence buffered in blocks; the flush sends
        // the figure out at once.
        std::fflush(stdout);
        app.exit(0);
    });
    view.show();
    return app.exec();
}

// Loads the real window on the given profile, prints the time of the first frame that shows the
// signed-in view, then the memory held five seconds later. Secrets, address and data folder come
// from the parent's command line.
int programWindow(int argc, char** argv, const QString& secrets, const QString& url,
                  const QString& dataFolder) {
    QGuiApplication app(argc, argv);
    tw::host::HostConfig config;
    config.serverUrl = QUrl(url);
    config.stunHost = "127.0.0.1";
    config.dataFolder = dataFolder;
    // Static, so the files outlive the window that is given them.
    static const tw::host::EmbeddedFiles files = tw::host::EmbeddedFiles::builtIn();
    auto bridge = std::make_shared<tw::host::CommandTable>(
        std::make_shared<tw::host::SecretCommands>(std::make_shared<FileCredentialStore>(secrets)),
        std::make_shared<NoNotifications>());
    tw::host::HostWindow window(config, files, bridge);
    // A true result means the load failed; the exit status 1 is then reported by child() in the
    // parent.
    if (window.load()) {
        return 1;
    }
    bool measured = false;
    auto* root = window.view().rootObject();
    auto* appRoot = root ? root->findChild<tw::ui::AppRoot*>() : nullptr;
    QObject::connect(&window.view(), &QQuickWindow::frameSwapped, [&] {
        // Frames drawn before the view becomes "app" do not count, so the figure includes the
        // whole passage to the signed-in view. The flag keeps later frames from printing again and
        // from starting a second timer.
        if (measured || !appRoot || appRoot->view() != QLatin1String("app")) {
            return;
        }
        measured = true;
        std::printf("first_frame_ms %.1f\n", sinceProcessStart());
        std::fflush(stdout);
        // Leaves the event loop running for five seconds before the memory is read, so work queued
        // at start-up can finish first.
        QTimer::singleShot(5000, &app, [&] {
            std::printf("pss_mib %.1f\n", pssMib());
            std::fflush(stdout);
            app.exit(0);
        });
    });
    window.view().show();
    return app.exec();
}

// Waits, running the event loop, until `done` holds; false at the deadline.
template <typename Done>
bool until(Done done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock and before any event runs, so one that already
    // holds returns at once. With a condition that is always false, the function serves as a pause
    // of timeoutMs that still handles events.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        // Does not sleep when no event is pending, so the condition is tested again straight away;
        // this keeps the wait's own delay out of the timings, at the price of a busy core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Builds the messages m0 to m9999 in order of time. Everything but the dates depends on the index
// alone, so runs can be compared with each other.
std::vector<tw::storage::LocalMessage> storedMessages(const std::string& groupId, bool withActs) {
    std::vector<tw::storage::LocalMessage> messages;
    messages.reserve(kStoredMessages);
    // 10,000 steps of 200 s make 2,000,000 s, about 23 days, so a start 30 days back keeps every
    // message in the past.
    QDateTime at = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < kStoredMessages; ++i) {
        at = at.addSecs(200);
        const std::string when = at.toString(Qt::ISODateWithMs).toStdString();
        const std::string sender = i % 3 == 0 ? "bob" : "carol";
        std::string text = "Message " + std::to_string(i + 1) +
                           " du fil, assez long pour passer à la ligne une fois sur deux";
        // Every second message is longer, so the list has to lay out bubbles of different lengths.
        if (i % 2 == 0) {
            text += " dans une bulle de largeur ordinaire.";
        }
        if (i % 100 == 0) {
            text += " Inventaire du dépôt à refaire."; // what the search looks for: 1 %
        }
        messages.push_back(tw::storage::LocalMessage{"m" + std::to_string(i), groupId, sender,
                                                     "Nom de " + sender, "d", false,
                                                     tw::crypto::TextPayload{text, when}, when});
        // One message in five changed by an act, as it stands after it: deleted,
        // edited (with a reply's quote), or reacted to by three members.
        if (withActs && i % 5 == 0) {
            // Refers into the vector, which stays valid because nothing more is pushed during this
            // turn of the loop.
            tw::storage::LocalMessage& changed = messages.back();
            // The multiples of 5 fall into three cases by their remainder modulo 15: 667 deleted
            // (0), 667 edited (5) and 666 with reactions (10), 2,000 in all. Deletion replaces the
            // text, so of the 100 messages with the searched word the 34 multiples of 300 lose it
            // and 66 still match.
            if (i % 15 == 0) {
                changed.deleted = true;
                changed.plain = tw::crypto::TextPayload{"Message supprimé par son auteur.", when};
            } else if (i % 15 == 5) {
                changed.edited = true;
                // The smallest index here is 5, so the quoted message i - 1 always exists. Its
                // index leaves 1 when divided by 3, which makes carol its real sender.
                changed.plain = tw::crypto::textWithExtras(
                    text + " (corrigé)", when,
                    tw::crypto::ReplyTo{"m" + std::to_string(i - 1), "carol", "Message précédent"},
                    {});
            } else {
                // Three reactions with two distinct emojis, one of them used by two members.
                changed.reactions = {{"bob", "Nom de bob", "👍"},
                                     {"carol", "Nom de carol", "👍"},
                                     {"dede", "Nom de dede", "🎉"}};
            }
        }
    }
    return messages;
}

// A profile with a group of 10,000 stored messages: the history's own reading of
// them, then the click on the group to its list drawn at the bottom.
int openStoredGroup(int argc, char** argv, const QString& secrets, const QString& url,
                    const QString& dataFolder, const std::string& groupId, bool withActs) {
    QGuiApplication app(argc, argv);
    tw::host::HostConfig config;
    config.serverUrl = QUrl(url);
    config.stunHost = "127.0.0.1";
    config.dataFolder = dataFolder;
    static const tw::host::EmbeddedFiles files = tw::host::EmbeddedFiles::builtIn();
    auto bridge = std::make_shared<tw::host::CommandTable>(
        std::make_shared<tw::host::SecretCommands>(std::make_shared<FileCredentialStore>(secrets)),
        std::make_shared<NoNotifications>());
    tw::host::HostWindow window(config, files, bridge);
    if (window.load()) {
        return 1;
    }
    window.view().show();
    auto* root = window.view().rootObject();
    tw::ui::AppRoot* appRoot = root ? root->findChild<tw::ui::AppRoot*>() : nullptr;
    tw::ui::MainModel* main = nullptr;
    // The main model is looked up again on each turn because it may appear only after the sign-in
    // has gone through. The tests run left to right, so main is known to be non-null before it is
    // used.
    if (!appRoot || !until([&] {
            main = root->findChild<tw::ui::MainModel*>();
            return appRoot->view() == QLatin1String("app") && main && main->hasHome() &&
                   main->hasOpenGroup();
        })) {
        std::fprintf(stderr, "the main window did not come\n");
        return 1;
    }
    tw::net::ServerClient& client = *appRoot->client();
    // Fills the store through the running client, hence after the wait above. The acts are already
    // applied in the messages handed over, so the opening finds them in their final state.
    const std::size_t stored =
        tw::test::run(client.importHistory(groupId, storedMessages(groupId, withActs)));
    if (stored != kStoredMessages) {
        std::fprintf(stderr, "%zu messages stored\n", stored);
        return 1;
    }
    // Five readings of the whole history, through the same client the window uses; their median is
    // the part of an opening that the store alone accounts for.
    std::vector<double> reads;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto listed = tw::test::run(client.messages(groupId));
        // Taken before the size check, so that only the reading is timed.
        reads.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (listed.size() != kStoredMessages) {
            std::fprintf(stderr, "%zu messages listed\n", listed.size());
            return 1;
        }
    }
    until([] { return false; }, 300); // the window settles on its first group

    QElapsedTimer clock;
    clock.start();
    main->openGroupById(QString::fromStdString(groupId));
    QObject* list = nullptr;
    // The list is looked up on each turn, since opening a group may create it anew. The exact
    // count tells this group's list from that of the group open before, and nearEnd tells that it
    // has been placed at its bottom.
    const bool drawn = until([&] {
        list = root->findChild<QObject*>(QStringLiteral("messageList"));
        return list && list->property("count").toInt() == kStoredMessages &&
               list->property("nearEnd").toBool();
    });
    // The properties can hold before anything is painted, so one more frame is awaited. The
    // update() call asks for it; a scene with no change would draw none, and the wait would run to
    // its deadline.
    bool swapped = false;
    QObject::connect(&window.view(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.view().update();
    until([&] { return swapped; });
    // Covers both waits, from the click to the frame. The drawn flag is checked only afterwards,
    // so the error message's own cost stays out.
    const double openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!drawn) {
        std::fprintf(stderr, "the list was not drawn at its bottom: %d messages\n",
                     list ? list->property("count").toInt() : -1);
        return 1;
    }
    // Printed before the search begins: child() keeps the figures of a run that fails later, so a
    // failed search does not lose the opening times.
    std::printf("list_ms %.1f\nopen_ms %.1f\n", median(reads), openMs);
    std::fflush(stdout);

    // The search: the last letter of a word typed in the sidebar's field, to the
    // first results drawn (the word's beginning typed before, untimed, as people type).
    auto* field = root->findChild<QQuickItem*>(QStringLiteral("searchField"));
    // The inner item that holds the text and takes the keys, reached through the field's "input"
    // property.
    auto* input = field ? field->property("input").value<QQuickItem*>() : nullptr;
    auto* results = root->findChild<QObject*>(QStringLiteral("searchResults"));
    if (!input || !results) {
        std::fprintf(stderr, "no search field\n");
        return 1;
    }
    tw::ui::SearchModel& search = *main->search();
    std::vector<double> searches;
    for (int i = 0; i < 5; ++i) {
        // Puts in nine letters at once; the key sent below completes "inventaire", a word the
        // generator placed in one message out of 100.
        input->setProperty("text", QStringLiteral("inventair"));
        input->forceActiveFocus();
        int shown = 0;
        const auto counting =
            QObject::connect(&search, &tw::ui::SearchModel::resultsShown, [&] { ++shown; });
        // The results for the unfinished word must have come before the clock starts, or they
        // could pass for those of the full word. The further 100 ms let late signals arrive before
        // the counter returns to 0.
        until([&] { return shown > 0; });
        until([] { return false; }, 100);
        shown = 0;
        QElapsedTimer typed;
        typed.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
        // Sent to the window, which passes it to the item with the focus, hence the
        // forceActiveFocus() above. sendEvent() handles the key before it returns, so that work
        // falls inside the timing.
        QCoreApplication::sendEvent(&window.view(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
        QCoreApplication::sendEvent(&window.view(), &release);
        // Both tests are needed: the list may still show the rows of the unfinished word, so a
        // count above 0 alone would not prove that a new search has answered.
        const bool found =
            until([&] { return shown > 0 && results->property("count").toInt() > 0; });
        swapped = false;
        window.view().update();
        until([&] { return swapped; });
        searches.push_back(static_cast<double>(typed.nsecsElapsed()) / 1e6);
        // The lambda refers to this turn's own counter, so the connection must end before the
        // counter goes out of scope.
        QObject::disconnect(counting);
        // Even with acts 66 messages match, and the model must hold exactly one first page of
        // them; any other number makes the run fail.
        if (!found || search.rowCount() != static_cast<int>(tw::ui::SearchModel::kFirstPage)) {
            std::fprintf(stderr, "the search found %d messages\n", search.rowCount());
            return 1;
        }
        // Empties the model, so the next turn's wait for results starts from a fresh search.
        search.clear();
        until([] { return false; }, 50);
    }
    std::printf("search_ms %.1f\n", median(searches));
    std::fflush(stdout);
    return 0;
}

// Runs this program as a child and gives the numbers it printed, by name.
std::map<std::string, double> child(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display server, so the windows open on a machine without a
    // screen.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    // Errors go straight to the parent's own error stream, while standard output is kept for the
    // figures.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    std::map<std::string, double> figures;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A failure is only reported; the figures printed before it are still returned, so callers
    // must test for each name they need.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", qPrintable(arguments.front()),
                     process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1);
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // Only lines of exactly two words count: "open_ms 412.3" becomes the entry open_ms =
        // 412.3. This also drops the empty piece after the last line break.
        if (words.size() == 2) {
            figures[words[0].toStdString()] = words[1].toDouble();
        }
    }
    return figures;
}

// Sends one request and waits in a local event loop for its end. A null body is sent as no bytes,
// an empty token as no header. The HTTP status is not looked at, and a reply that is not JSON
// gives a discarded value instead of an exception.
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
    // The deletion waits until control is back in an event loop, so the reply can still be read on
    // the next line.
    reply->deleteLater();
    const QByteArray data = reply->readAll();
    return Json::parse(data.toStdString(), nullptr, false);
}

} // namespace

// The child modes are told apart before any application object is made: a process may hold only
// one, and the children need a QGuiApplication where the parent has a plain QCoreApplication.
static int runBenchmark(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--bare") {
        return bareWindow(argc, argv);
    }
    // Arguments: secrets file, server address, data folder and group id, then an optional --acts.
    if (argc >= 6 && std::string(argv[1]) == "--open") {
        return openStoredGroup(argc, argv, QString::fromLocal8Bit(argv[2]),
                               QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                               argv[5], argc >= 7 && std::string(argv[6]) == "--acts");
    }
    if (argc >= 5 && std::string(argv[1]) == "--window") {
        return programWindow(argc, argv, QString::fromLocal8Bit(argv[2]),
                             QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    // Declared before the server, so it is destroyed after it and the folder is removed only once
    // the server is gone.
    QTemporaryDir data;
    tw::server::ServerConfig config;
    config.listen = QHostAddress::LocalHost;
    // Port 0 lets the system choose a free one; start() returns it for the address below.
    config.port = 0;
    config.passwordCost = tw::server::PasswordCost::minimal();
    config.paymentDelayMs = 0;
    config.dataFolder = data.filePath("server");
    tw::server::TarnwellServer server(config);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.start());

    // A signed-in profile whose home holds 20 groups.
    QNetworkAccessManager network;
    // The server gets the public halves at registration, and the full set goes into the secrets
    // file, so the children sign in as this same device.
    const tw::crypto::DeviceKeys keys = tw::crypto::generateDeviceKeys();
    const Json device{{"name", "Banc d'essai"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}};
    const Json auth = call(network, base, "POST", "/v1/auth/register",
                           Json{{"username", "awa"},
                                {"displayName", "Awa"},
                                {"password", "motdepasse-solide"},
                                {"acceptCgu", true},
                                {"cguVersion", "2026-11-23"},
                                {"device", device}});
    const std::string token = auth["token"];
    const Json payment = call(network, base, "POST", "/v1/payments/community",
                              Json{{"communityName", "Réseau du Zou"},
                                   {"orgName", "Awa SARL"},
                                   {"network", "MTN"},
                                   {"phone", "01 97 00 00 00"}},
                              token);
    // The reply is not used, but the order matters: the home read next must already hold a
    // community at index 0.
    call(network, base, "GET", "/v1/payments/" + QString::fromStdString(payment["id"]), Json(),
         token);
    const std::string community =
        call(network, base, "GET", "/v1/home", Json(), token)["communities"][0]["id"];
    std::string lastGroup;
    // The last group's id is kept: it is the one that the --open children fill with messages.
    for (int i = 0; i < 18; ++i) {
        lastGroup = call(network, base, "POST",
                         QString::fromStdString("/v1/communities/" + community + "/groups"),
                         Json{{"name", "Groupe " + std::to_string(i + 1)}}, token)
                        .value("id", std::string());
    }
    const QString secrets = data.filePath("secrets.json");
    {
        // The inner block closes the stream, and so writes the file out, before a child reads it.
        std::ofstream out(secrets.toStdString());
        out << Json{{"session", Json{{"token", token},
                                     {"userId", auth["userId"]},
                                     {"deviceId", auth["deviceId"]},
                                     {"username", "awa"}}
                                    .dump()},
                    {"device-keys", keys.toJsonText().str()}}
                   .dump();
    }

    std::vector<double> ours;
    std::vector<double> bare;
    double pss = 0;
    // The two kinds of window take turns, so a slow spell of the machine weighs on both. The
    // program's runs share one data folder, so those after the first start with what the earlier
    // ones left there.
    for (int i = 0; i < kRepetitions; ++i) {
        const auto window = child({"--window", secrets, base, data.filePath("profile")});
        ours.push_back(window.count("first_frame_ms") ? window.at("first_frame_ms") : 0);
        // Keeps the largest value, not the median: the memory figure is that of the heaviest run.
        pss = std::max(pss, window.count("pss_mib") ? window.at("pss_mib") : 0);
        bare.push_back(child({"--bare"})["first_frame_ms"]);
        std::printf("repetition %d: Tarnwell %.0f ms, bare window %.0f ms\n", i + 1, ours.back(),
                    bare.back());
    }
    std::printf("figure ui_first_frame_ms %.0f\n", median(ours));
    // The bare window is on top, so higher is better: 200 ms against 800 ms gives 0.25, and 1
    // would mean a start as fast as the bare window's.
    std::printf("figure ui_start_ratio %.2f\n", median(bare) / median(ours));
    std::printf("figure ui_idle_pss_mib %.0f\n", pss);

    std::vector<double> opens;
    std::vector<double> reads;
    std::vector<double> searches;
    for (int i = 0; i < kRepetitions; ++i) {
        // A new folder for each run, so the import starts from an empty store; it is removed at
        // the end of the turn.
        QTemporaryDir profile;
        const auto figures =
            child({"--open", secrets, base, profile.path(), QString::fromStdString(lastGroup)});
        if (!figures.count("open_ms")) {
            std::printf("the group of %d messages did not open (%s)\n", kStoredMessages,
                        lastGroup.c_str());
            return 1;
        }
        opens.push_back(figures.at("open_ms"));
        reads.push_back(figures.at("list_ms"));
        // May be absent even though the opening succeeded, since the child prints it last.
        searches.push_back(figures.count("search_ms") ? figures.at("search_ms") : 0);
        std::printf("repetition %d: open %.0f ms, history read %.0f ms\n", i + 1, opens.back(),
                    reads.back());
    }
    std::printf("figure ui_open_10k_ms %.0f\n", median(opens));
    std::printf("figure ui_search_first_results_ms %.0f\n", median(searches));
    // The share of an opening that the history's reading alone would take: 50 ms of 400 ms gives
    // about 0.13.
    std::printf("figure ui_open_10k_ratio %.2f\n", median(reads) / median(opens));

    // The same group where 2,000 of the messages were edited, deleted or reacted to.
    std::vector<double> withActs;
    for (int i = 0; i < kRepetitions; ++i) {
        QTemporaryDir profile;
        const auto figures = child(
            {"--open", secrets, base, profile.path(), QString::fromStdString(lastGroup), "--acts"});
        if (!figures.count("open_ms")) {
            std::printf("the group with acts did not open\n");
            return 1;
        }
        withActs.push_back(figures.at("open_ms"));
        std::printf("repetition %d with acts: open %.0f ms\n", i + 1, withActs.back());
    }
    std::printf("figure ui_open_10k_with_acts_ms %.0f\n", median(withActs));
    // The plain opening is underneath here, so lower is better: 460 ms against 400 ms gives 1.15,
    // an opening 15 % slower with acts.
    std::printf("figure ui_open_with_acts_vs_without_ratio %.2f\n",
                median(withActs) / median(opens));
    return 0;
}

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
