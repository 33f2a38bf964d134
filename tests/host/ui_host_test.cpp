// The window, the embedded files and the network policy of the UI layer.

#include "common/wait_until.h"
#include "crypto/encoding.h"
#include "host/host_window.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace tw::host;

// A statically linked QML plugin must be named in the code, or the linker may drop it and the
// module's types would be unknown to the engine.
Q_IMPORT_QML_PLUGIN(TarnwellPlugin)

namespace {

class NoNotifications final : public Notifier {
public:
    void notify(const tw::host::Notification&) override {}
};

// Holds nothing: reads find no secret and writes are dropped, so the window tests leave nothing on
// the computer.
class NoStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    void write(const std::string&, const std::string&) override {}
    void remove(const std::string&) override {}
};

std::shared_ptr<CommandTable> quietBridge() {
    return std::make_shared<CommandTable>(
        std::make_shared<SecretCommands>(std::make_shared<NoStore>()),
        std::make_shared<NoNotifications>());
}

// Makes the Brotli form in which embedded documents are held.
std::vector<unsigned char> compress(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // In and out: the call reads the room available from size and puts the length written there,
    // to which the buffer is then cut.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

} // namespace

TEST(EmbeddedFiles, ResolvePathsLikeTheHostShould) {
    const EmbeddedFiles files = EmbeddedFiles::builtIn();
    // A path without an extension, such as "/settings", opens the root document, while a missing
    // name with one, "/absent.png", is refused. "qmldir" counts as a file although it has no
    // extension. Escapes are decoded, so "Th%65me" is "Theme". A ".." is refused even where the
    // path would lead to an existing file.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Main.qml"},
        {"/", "Main.qml"},
        {"/settings", "Main.qml"},
        {"/Main", "Main.qml"},
        {"/controls/Theme.qml", "controls/Theme.qml"},
        {"/controls/Theme.qml/", "controls/Theme.qml"},
        {"/controls/Th%65me.qml", "controls/Theme.qml"},
        {"/%63ontrols/Theme.qml", "controls/Theme.qml"},
        {"/qmldir", "qmldir"},
        {"/controls/qmldir", "controls/qmldir"},
        {"/logo.svg", "logo.svg"},
        {"/../Main.qml", nullptr},
        {"/a/../controls/Theme.qml", nullptr},
        {"/controls/../Main.qml", nullptr},
        {"/absent.png", nullptr},
        {"/sub/qmldir", nullptr},
    };
    for (const auto& [request, expected] : cases) {
        const auto resolved = files.resolve(QString::fromUtf8(request));
        if (expected) {
            // Stops the test here, because the next line dereferences the result.
            ASSERT_TRUE(resolved.has_value()) << request;
            EXPECT_EQ(resolved->toStdString(), expected) << request;
        } else {
            EXPECT_FALSE(resolved.has_value()) << request << " → " << resolved->toStdString();
        }
    }
    const auto main = files.serve(QStringLiteral("/"));
    ASSERT_TRUE(main.has_value());
    // Looks for readable text, so the bytes served must be the decompressed document.
    EXPECT_TRUE(main->bytes.contains("Chargement…"));
    EXPECT_TRUE(main->contentType.startsWith("text/x-qml"));
}

TEST(EmbeddedFiles, RefuseDocumentsWhoseDigestDoesNotMatch) {
    const std::string good = "import QtQuick\nItem {}\n";
    const auto data = compress(good);
    // The digest is taken over the plain text, not over the compressed bytes, so it can only be
    // checked after decompression.
    const std::string digest =
        tw::crypto::sha256Hex(QByteArrayView(good.data(), static_cast<qsizetype>(good.size())));
    // As long as a SHA-256 in hexadecimal, 64 digits for 32 bytes, so the refusal comes from the
    // comparison and not from the length.
    const std::string wrong(64, '0');
    // The first two rows share their data and differ in the digest alone; the third has the right
    // digest but only half the data. The rows hold bare pointers, so data and both digest strings
    // must outlive the table.
    const EmbeddedFile table[] = {
        {"/Main.qml", data.data(), data.size(), digest.c_str()},
        {"/Tampered.qml", data.data(), data.size(), wrong.c_str()},
        {"/damaged.qml", data.data(), data.size() / 2, digest.c_str()},
    };
    const EmbeddedFiles files(table);
    EXPECT_TRUE(files.serve(QStringLiteral("/Main.qml")).has_value());
    EXPECT_FALSE(files.serve(QStringLiteral("/Tampered.qml")).has_value());
    EXPECT_FALSE(files.serve(QStringLiteral("/damaged.qml")).has_value());
}

TEST(NetworkPolicy, AllowsOnlyOwnFilesDataTheServerAndTheDevelopmentPort) {
    const NetworkPolicy policy(QUrl(QStringLiteral("https://chat.example.bj")));
    // Scheme, host and port must all fit: the server's own name is refused over http or on port
    // 8443, while wss goes with https. On this computer port 3010 is open to http and ws, and port
    // 8080 is not.
    const std::pair<const char*, bool> cases[] = {
        {"tarnwell:///Main.qml", true},
        {"data:image/png;base64,AAAA", true},
        {"https://chat.example.bj/v1/home", true},
        {"wss://chat.example.bj/v1/ws", true},
        {"http://chat.example.bj/v1/home", false},
        {"https://chat.example.bj:8443/v1/home", false},
        {"https://evil.example.org/x.png", false},
        {"http://127.0.0.1:3010/v1/home", true},
        {"ws://localhost:3010/v1/ws", true},
        {"http://127.0.0.1:8080/", false},
        {"file:///etc/passwd", false},
        {"ftp://chat.example.bj/", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(policy.allows(QUrl(QString::fromUtf8(url))), allowed) << url;
    }
}

TEST(HostWindow, OpensTheRootDocumentAtItsSizesWithTheBridge) {
    HostConfig config;
    config.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:3010"));
    static const EmbeddedFiles files = EmbeddedFiles::builtIn();
    HostWindow window(config, files, quietBridge());
    // No value means success; otherwise load() gives back an error.
    ASSERT_EQ(window.load(), std::nullopt);
    window.view().show();
    // The first screen is a document of its own, loaded after the root: it comes
    // through the embedded files too.
    ASSERT_TRUE(tw::test::waitUntil([&] {
        for (const QQuickItem* item : window.view().rootObject()->findChildren<QQuickItem*>()) {
            // The engine adds a suffix of its own to the class name of a type defined in QML, so
            // only the beginning can be compared.
            if (QString::fromLatin1(item->metaObject()->className()).startsWith("SignInScreen")) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(window.view().title(), "Tarnwell");
    EXPECT_EQ(window.view().size(), QSize(1200, 780));
    EXPECT_EQ(window.view().minimumSize(), QSize(420, 520));

    // Reached as the page reaches it, through the root's property and a call by name. If the
    // property were missing or renamed, the pointer would be null.
    QObject* bridge = window.view().rootObject()->property("hostBridge").value<QObject*>();
    ASSERT_NE(bridge, nullptr);
    QVariantMap answer;
    QMetaObject::invokeMethod(bridge, "invoke", Q_RETURN_ARG(QVariantMap, answer),
                              Q_ARG(QString, "plugin:window|close"), Q_ARG(QVariantMap, {}));
    // A refused command is answered with a map holding "error"; no exception may cross into QML.
    EXPECT_TRUE(answer.contains("error"));

    // On request only: the variable's value is the path where the picture of the window is saved.
    if (qEnvironmentVariableIsSet("TW_SCREENSHOT")) {
        window.view().grabWindow().save(qEnvironmentVariable("TW_SCREENSHOT"));
    }
}

TEST(HostWindow, RefusesImagesFromOtherHostsAndLoadsItsOwn) {
    HostConfig config;
    config.serverUrl = QUrl(QStringLiteral("https://chat.example.bj"));
    static const EmbeddedFiles files = EmbeddedFiles::builtIn();
    // The engine does not own the factory. Declared before the engine, it is destroyed after it.
    PolicyNetworkAccessManagerFactory factory(files, NetworkPolicy(config.serverUrl));
    QQmlEngine engine;
    engine.setNetworkAccessManagerFactory(&factory);
    QQmlComponent component(&engine);
    // The aliases bring the status of both images up to the root item, where the test can read
    // them as properties.
    component.setData(R"(import QtQuick
        Item {
            property alias foreign: foreign.status
            property alias own: own.status
            Image { id: foreign; source: "https://evil.example.org/logo.png" }
            Image { id: own; source: "tarnwell:///logo.svg" }
        })",
                      QUrl());
    std::unique_ptr<QObject> item(component.create());
    ASSERT_NE(item, nullptr) << component.errorString().toStdString();
    // Image.status is 1 for ready and 3 for error. Loading is asynchronous, so the test waits for
    // both end states instead of reading them once.
    ASSERT_TRUE(tw::test::waitUntil([&] {
        return item->property("foreign").toInt() == 3 && item->property("own").toInt() == 1;
    })) << item->property("foreign").toInt()
        << " " << item->property("own").toInt();
}

// The engine reads file: and qrc: itself, past the access manager: the policy
// must hold for every URL it resolves.
TEST(HostWindow, ThePolicyHoldsForEveryUrlTheEngineResolves) {
    // The image and the document really exist and are valid, so an error below cannot come from a
    // missing file.
    QTemporaryDir folder;
    QImage(4, 4, QImage::Format_RGB32).save(folder.filePath("local.png"));
    QFile document(folder.filePath("Local.qml"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("import QtQuick\nItem {}\n");
    document.close();
    // The same holds for the qrc document: it must be present in the program for its refusal to
    // mean anything.
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/extra/Extra.qml")));

    const QUrl server(QStringLiteral("https://chat.example.bj"));
    static const EmbeddedFiles files = EmbeddedFiles::builtIn();
    PolicyNetworkAccessManagerFactory factory(files, NetworkPolicy(server));
    // Also not owned by the engine, so it too is declared first. The factory sees only what goes
    // through the network manager; the interceptor sees URLs as the engine resolves them.
    PolicyUrlInterceptor interceptor{NetworkPolicy(server)};
    QQmlEngine engine;
    engine.setNetworkAccessManagerFactory(&factory);
    engine.addUrlInterceptor(&interceptor);

    const QString localImage = QUrl::fromLocalFile(folder.filePath("local.png")).toString();
    const QString localDocument = QUrl::fromLocalFile(folder.filePath("Local.qml")).toString();
    QQmlComponent component(&engine);
    // The http document uses port 3010 to show that the port alone opens nothing for another host.
    // "C%61rd.qml" decodes to "Card.qml"; "C%2561rd.qml" decodes once to "C%61rd.qml", which must
    // not be decoded again. The Button checks that the policy does not shut out Qt's own modules.
    const QString source = QStringLiteral(R"(import QtQuick
        import QtQuick.Controls
        Item {
            property int image: image.status
            Image { id: image; source: "LOCAL_IMAGE" }
            Loader { objectName: "fileDoc"; source: "LOCAL_DOCUMENT" }
            Loader { objectName: "qrcDoc"; source: "qrc:/extra/Extra.qml" }
            Loader { objectName: "httpDoc"; source: "http://evil.example.org:3010/Doc.qml" }
            Loader { objectName: "ownDoc"; source: "tarnwell:///controls/C%61rd.qml" }
            Loader { objectName: "twiceEncoded"; source: "tarnwell:///controls/C%2561rd.qml" }
            Button { text: "Qt's own modules still load" }
        })");
    // The base URL is in the program's own scheme, so the test document itself passes the policy.
    // replace() changes the string in place, hence the copy of the constant source.
    component.setData(QString(source)
                          .replace(QStringLiteral("LOCAL_IMAGE"), localImage)
                          .replace(QStringLiteral("LOCAL_DOCUMENT"), localDocument)
                          .toUtf8(),
                      QUrl(QStringLiteral("tarnwell:///Test.qml")));
    // The imports may load asynchronously, and create() needs a component that has finished.
    ASSERT_TRUE(tw::test::waitUntil([&] { return !component.isLoading(); }));
    std::unique_ptr<QObject> item(component.create());
    ASSERT_NE(item, nullptr) << component.errorString().toStdString();
    const QStringList loaders{"fileDoc", "qrcDoc", "httpDoc", "ownDoc", "twiceEncoded"};
    // Finds a loader by its objectName; the numbers used below are positions in the list above.
    const auto status = [&](int i) {
        return item->findChild<QObject*>(loaders[i])->property("status").toInt();
    };
    const int ready = 1;
    const int error = 3;
    // Status 2 means loading, for Image and Loader alike. Checking before all six have left it
    // could take a slow load for a wrong result.
    ASSERT_TRUE(tw::test::waitUntil([&] {
        bool settled = item->property("image").toInt() != 2;
        for (int i = 0; i < loaders.size(); ++i) {
            settled = settled && status(i) != 2;
        }
        return settled;
    }));
    EXPECT_EQ(item->property("image").toInt(), error) << "file: image";
    EXPECT_EQ(status(0), error) << "file: document";
    EXPECT_EQ(status(1), error) << "qrc: document";
    EXPECT_EQ(status(2), error) << "http: document from another host";
    EXPECT_EQ(status(3), ready) << "own document, encoded once";
    EXPECT_EQ(status(4), error) << "own document, encoded twice";
}

TEST(HostWindow, TheHostsInternalFailuresReachThePageInFrench) {
    // A store that fails the way a library does, with an English text of its own.
    class BrokenStore final : public CredentialStore {
    public:
        // A standard exception, not one of the program's own: its text must be replaced by the
        // general French one.
        std::optional<std::string> read(const std::string&) override {
            throw std::length_error("basic_string::_M_create");
        }
        void write(const std::string&, const std::string&) override {
            // CredentialError carries a text meant to be shown, so this one must reach the page as
            // it is.
            throw CredentialError("Platform secure storage failure: locked");
        }
        void remove(const std::string&) override {}
    };
    DesktopHostBridge bridge(std::make_shared<CommandTable>(
        std::make_shared<SecretCommands>(std::make_shared<BrokenStore>()),
        std::make_shared<NoNotifications>()));
    const QVariantMap name{{QStringLiteral("name"), QStringLiteral("session")}};
    EXPECT_EQ(bridge.invoke(QStringLiteral("secret_get"), name).value("error").toString(),
              "Erreur interne de l'hôte");
    // The commands' own texts are meant for the page and pass unchanged.
    QVariantMap write = name;
    // Goes into a copy of the name map, as secret_set needs both arguments.
    write.insert(QStringLiteral("value"), QStringLiteral("x"));
    EXPECT_EQ(bridge.invoke(QStringLiteral("secret_set"), write).value("error").toString(),
              "Platform secure storage failure: locked");
    // A refused command is named in the answer.
    EXPECT_EQ(bridge.invoke(QStringLiteral("plugin:window|close")).value("error").toString(),
              "commande non autorisée : plugin:window|close");
}

TEST(HostWindow, NoUsableWindowSystemEndsWithTheDocumentedTextAndStatus) {
    QProcess program;
    // Setting an environment replaces the whole of it, so the change is made on a copy of the
    // current one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("impossible"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TW_TARNWELL_EXE), {});
    // A program that hangs fails here after 30 seconds instead of blocking the run.
    ASSERT_TRUE(program.waitForFinished(30000));
    // Qt itself aborts when it finds no platform plugin. A normal exit with status 101 shows that
    // the program ended by its own choice.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 101);
    EXPECT_TRUE(program.readAllStandardError().contains("erreur au lancement de Tarnwell: "));
}

TEST(HostWindow, VersionAndHelpNeedNoWindowSystem) {
    for (const QString& option : {QStringLiteral("--version"), QStringLiteral("--help")}) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With this platform name a window cannot open, so a status of 0 shows that the option was
        // answered without one.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("impossible"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TW_TARNWELL_EXE), {option});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << option.toStdString();
        const QByteArray out = program.readAllStandardOutput();
        // The version text must begin with the program's name; the help only has to mention one
        // known option.
        EXPECT_TRUE(option == "--version" ? out.startsWith("tarnwell ") : out.contains("--profile"))
            << out.toStdString();
    }
}

// A company builds its package for its own server: plain http only for this computer.
TEST(Packaging, TheServerAddressOfAPackageIsCheckedBeforeAnythingIsBuilt) {
    const QString script = QStringLiteral(TW_PACKAGE_SCRIPT);
    // In turn: plain http to another computer, an address with a path, a STUN value with shell
    // characters, and an unknown option. They are passed as a list, not through a shell line, so
    // "stun;rm -rf /" reaches the script as one argument.
    for (const QStringList& arguments :
         {QStringList{"--server-url", "http://messagerie.example.com"},
          QStringList{"--server-url", "https://messagerie.example.com/chemin"},
          QStringList{"--stun", "stun;rm -rf /"}, QStringList{"--inconnue"}}) {
        QProcess package;
        package.start(QStringLiteral("bash"), QStringList{script} + arguments);
        ASSERT_TRUE(package.waitForFinished(30000));
        EXPECT_EQ(package.exitCode(), 2) << arguments.join(' ').toStdString();
        // Bash also exits with 2 on a syntax error, so the prefix is needed to know that the
        // script itself refused.
        EXPECT_TRUE(package.readAllStandardError().startsWith("package: "));
    }
}

TEST(HostWindow, ARootDocumentThatCannotLoadEndsWithStatus101) {
    HostConfig config;
    config.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:3010"));
    // The scheme is allowed and only the document is absent, so it is the loading that fails.
    config.rootDocument = QUrl(QStringLiteral("tarnwell:///Absent.qml"));
    static const EmbeddedFiles files = EmbeddedFiles::builtIn();
    // Capturing must start before runHost() and end after it. The call has to return by itself: if
    // it entered the event loop despite the failure, the test would hang.
    testing::internal::CaptureStderr();
    const int status = runHost(config, files, quietBridge());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_NE(err.find("erreur au lancement de Tarnwell: "), std::string::npos) << err;
}
