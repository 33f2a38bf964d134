// The server's command line and configuration file: what they accept, and the
// option, file and line named when they refuse.

#include "core/error.h"
#include "server/config_file.h"
#include "server/server_options.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The only keys the reader accepts in these tests, passed in by the caller: "prot" is refused
// simply because it is not listed.
const QStringList kKnown{"port", "listen", "super-admin"};

// Writes to one fixed name in the folder, so a second call replaces the first content. The bytes
// go out by size, zero bytes included, and the file is closed on return, before the caller reads
// it.
QString written(const QTemporaryDir& folder, const QByteArray& content) {
    QString path = folder.filePath("tarnwell-server.conf");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

// Turns a refusal into its message and an acceptance into "(accepté)", so both compare as text.
// Only tw::Error is caught: another exception escapes and fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const tw::Error& e) {
        return e.what();
    }
    return "(accepté)";
}

// The parser expects the program's name first, as in argv, so the cases can list their arguments
// alone.
tw::server::ServerOptions parse(QStringList arguments) {
    arguments.prepend("tarnwell-server");
    return tw::server::parseServerOptions(arguments);
}

TEST(ServerConfigFile, ReadsKeysValuesAndComments) {
    QTemporaryDir folder;
    // Five lines: a comment, a blank one, then the three keys. Listen is surrounded by spaces and
    // ends in \r\n, and none of that may stay in its value.
    const auto file = tw::server::readConfigFile(
        written(folder, "# commentaire\n\n  listen = 0.0.0.0  \r\nport=3011\nsuper-admin =\n"),
        kKnown);
    EXPECT_EQ(file.values.at("listen").text, "0.0.0.0");
    // Comments and blank lines count, so the number matches what an editor shows.
    EXPECT_EQ(file.values.at("listen").line, 3);
    EXPECT_EQ(file.values.at("port").text, "3011");
    EXPECT_EQ(file.values.at("super-admin").text, ""); // present but empty: the default stays
}

TEST(ServerConfigFile, RefusesWhatItCannotReadWithItsLine) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tarnwell-server.conf").replace("\\", "/");
    // Contents with a zero byte give their length, as a plain literal would be cut there: "port =
    // 0", the zero, "01" and the newline make 12 bytes. That literal is split in two because
    // "\001" would be read as a single octal escape. The length limit holds for comments as well,
    // and for a last line without a newline, as the 5000-letter case shows.
    const struct {
        QByteArray content;
        std::string error;
    } cases[] = {
        {"port 3011\n",
         "Configuration : « clé = valeur » attendu (" + path.toStdString() + ", ligne 1)"},
        {"= 3011\n", "Configuration : « clé = valeur » attendu"},
        {"# ok\nprot = 3011\n",
         "Configuration : clé inconnue « prot » (" + path.toStdString() + ", ligne 2)"},
        {QByteArray("port = 0\0"
                    "01\n",
                    12),
         "Configuration : caractère nul ("},
        {QByteArray("listen = 127.0.0.1\0garbage\n", 27), "Configuration : caractère nul"},
        {QByteArray("po\0rt = 1\n", 10), "Configuration : caractère nul"},
        {"port = 1\nlisten = " + QByteArray(1 << 20, 'a') + "\n",
         "Configuration : ligne trop longue (" + path.toStdString() + ", ligne 2)"},
        {"port = 1\n# " + QByteArray(5000, 'a'), "Configuration : ligne trop longue"},
        {"listen = \xff\xfe\n", "Configuration : texte UTF-8 attendu"},
    };
    for (const auto& c : cases) {
        const std::string error =
            errorOf([&] { (void)tw::server::readConfigFile(written(folder, c.content), kKnown); });
        // rfind from position 0 asks whether the message starts with the expected text, so an
        // entry may stop before the path and line.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // A missing file must be refused too, but no wording is required of the message.
    EXPECT_NE(
        errorOf([&] { (void)tw::server::readConfigFile(folder.filePath("absent.conf"), kKnown); }),
        "(accepté)");
}

TEST(ServerOptions, EveryValueIsCheckedWhereItWasGiven) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tarnwell-server.conf");
    // written() uses the same file name as path, so each call replaces the configuration that
    // --config then reads.
    const auto inFile = [&](const QByteArray& content) {
        written(folder, content);
        return errorOf([&] { (void)parse({"--config", path}); });
    };
    const std::string at3 = " (" + path.toStdString() + ", ligne 3)";
    // Several values sit just outside their range: 301 for a limit of 300, 0 where 1 is the least.
    // Others are well formed but wrong for the key, such as a stun: URI among the turn-uris, or
    // turns: with transport=udp. In a list, one bad entry refuses the whole and is the one quoted:
    // « nginx », not 10.0.0.1.
    const struct {
        QByteArray line;
        std::string error;
    } fileCases[] = {
        {"port = 70000", "Configuration : port : nombre de 0 à 65535 attendu" + at3},
        {"port = -1", "Configuration : port : nombre de 0 à 65535 attendu" + at3},
        {"listen = 127.0.0.1 garbage", "Configuration : listen : adresse IP attendue" + at3},
        {"super-admin = root x", "Configuration : super-admin : identifiant de 3 à 32"},
        {"payment-delay = 1e9", "Configuration : payment-delay : secondes de 0 à 3600 attendues"},
        {"trusted-proxies = 10.0.0.1, nginx",
         "Configuration : trusted-proxies : adresse ou plage CIDR attendue, pas « nginx »" + at3},
        {"public-url = ftp://tw.example.com", "Configuration : public-url : adresse"},
        {"public-url = https://tw.example.com/chemin", "Configuration : public-url : adresse"},
        {"database = mysql://tw@db/tarnwell", "Configuration : database : adresse"},
        {"database = postgresql://tw@db", "Configuration : database : adresse"},
        // A password in the address would be read by anyone who lists the processes.
        {"database = postgresql://tw:secret@db/tarnwell",
         "Configuration : database : le mot de passe ne se met pas dans l'adresse"},
        {"database = postgresql://tw@db/tarnwell?password=secret",
         "Configuration : database : le mot de passe ne se met pas dans l'adresse"},
        {"turn-uris = turn:relais.example.com:3478, stun:relais.example.com",
         "Configuration : turn-uris : URI « turn:hôte:port?transport=udp|tcp » ou « "
         "turns:hôte:port » attendue, pas « stun:relais.example.com »" +
             at3},
        {"turn-uris = turns:relais.example.com:443?transport=udp",
         "Configuration : turn-uris : URI"},
        {"turn-uris = turn:relais.example.com?user=x", "Configuration : turn-uris : URI"},
        {"turn-ttl = 0", "Configuration : turn-ttl : secondes de 1 à 604800 attendues" + at3},
        {"stun-uri = turn:relais.example.com", "Configuration : stun-uri : URI"},
        {"shutdown-grace-seconds = 301",
         "Configuration : shutdown-grace-seconds : secondes de 0 à 300 attendues" + at3},
        {"metrics-listen = 9464", "Configuration : metrics-listen : « adresse:port » attendu"},
        {"metrics-listen = localhost:9464", "Configuration : metrics-listen : adresse IP"},
        {"posts-per-second = 0",
         "Configuration : posts-per-second : nombre entier de 1 à 100000 attendu" + at3},
        {"post-bytes-per-minute = 1000", "Configuration : post-bytes-per-minute : nombre entier"},
        {"audit-retention-days = jamais", "Configuration : audit-retention-days : nombre entier"},
    };
    for (const auto& c : fileCases) {
        const std::string error = inFile("# serveur\n\n" + c.line + "\n");
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line.toStdString() << " → " << error;
    }

    // The same checks reached from the command line, where the message names the option with its
    // dashes instead of a file and line. "-1" must be taken as the value of the option before it,
    // not as another option, and /40 is more than the 32 bits of an IPv4 address.
    const struct {
        QStringList arguments;
        std::string error;
    } commandLineCases[] = {
        {{"--port", "3010x"}, "--port : nombre de 0 à 65535 attendu"},
        {{"--listen", "::g"}, "--listen : adresse IP attendue"},
        {{"--trusted-proxies", "10.0.0.0/40"}, "--trusted-proxies : adresse ou plage CIDR"},
        {{"--public-url", "tw.example.com"}, "--public-url : adresse"},
        {{"--turn-ttl", "une heure"}, "--turn-ttl : secondes de 1 à 604800 attendues"},
        {{"--shutdown-grace-seconds", "-1"},
         "--shutdown-grace-seconds : secondes de 0 à 300 attendues"},
        {{"--turn-secret-file", "/absent/secret"}, "--turn-secret-file : "},
        // On a command line the secret would show in the process list.
        {{"--turn-secret", "s3cret"}, "Option inconnue : turn-secret"},
        {{"--inconnue"}, "Option inconnue : inconnue"},
        {{"--port"}, "Valeur manquante après « --port »"},
        {{"superflu"}, "Argument inattendu : superflu"},
    };
    for (const auto& c : commandLineCases) {
        const std::string error = errorOf([&] { (void)parse(c.arguments); });
        // Searched anywhere in the message, unlike the file cases, which compare its start.
        EXPECT_NE(error.find(c.error), std::string::npos)
            << c.arguments.join(' ').toStdString() << " → " << error;
    }
}

TEST(ServerOptions, CommandLineWinsOverTheFileWhichWinsOverDefaults) {
    QTemporaryDir folder;
    // Port is also given on the command line and must lose to it; listen comes from here alone.
    // Payment-delay is left empty on purpose, and the proxies are separated by a space where an
    // earlier case used a comma.
    const QString path = written(folder, "port = 4000\nlisten = 0.0.0.0\nsuper-admin = Root.Admin\n"
                                         "trusted-proxies = 127.0.0.1 10.0.0.0/8\n"
                                         "public-url = https://tw.example.com/\n"
                                         "database = postgresql://tw@db.lan:5433/tarnwell\n"
                                         "payment-delay =\n");
    const auto options = parse({"--config", path, "--port", "5000", "--data", folder.path()});
    // Config is empty when only a text is to be shown, as with --help, so it is checked before
    // being dereferenced.
    ASSERT_TRUE(options.config);
    const auto& config = *options.config;
    EXPECT_EQ(config.port, 5000);
    EXPECT_EQ(config.listen, QHostAddress::AnyIPv4);
    // Written "Root.Admin" in the file: the username is lowered on reading.
    EXPECT_EQ(config.superAdmin, std::optional<std::string>("root.admin"));
    EXPECT_EQ(config.paymentDelayMs, 8000); // empty in the file: the default
    EXPECT_TRUE(config.trustedProxies.contains(QHostAddress("10.9.8.7")));
    EXPECT_FALSE(config.trustedProxies.contains(QHostAddress("192.168.1.1")));
    // The trailing slash of the file's value is dropped.
    EXPECT_EQ(config.publicUrl, "https://tw.example.com");
    EXPECT_EQ(config.dataFolder, folder.path());
    EXPECT_EQ(config.databaseUrl, "postgresql://tw@db.lan:5433/tarnwell");
    EXPECT_TRUE(parse({"--data", folder.path()}).config->databaseUrl.empty()); // SQLite

    // The relay: its URIs in order, the secret from the file named or the
    // configuration's own line, the life of the credentials.
    const QString secretFile = folder.filePath("turn-secret");
    {
        QFile out(secretFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The newline that editors leave at the end of a file must not become part of the secret,
        // as the value expected below shows.
        out.write("secret-du-fichier\n");
    }
    // This replaces the file that path names. The config read earlier is already parsed and keeps
    // its values, so it can still be checked further down.
    const QString relayed =
        written(folder, "turn-uris = turn:relais.example.com:3478?transport=udp, "
                        "turns:relais.example.com:443?transport=tcp\n"
                        "turn-secret = secret-de-la-configuration\nturn-ttl = 600\n");
    const auto relay = parse({"--config", relayed, "--data", folder.path()}).config;
    EXPECT_EQ(relay->turnUris,
              (std::vector<std::string>{"turn:relais.example.com:3478?transport=udp",
                                        "turns:relais.example.com:443?transport=tcp"}));
    EXPECT_EQ(relay->turnSecret, "secret-de-la-configuration");
    EXPECT_EQ(relay->turnTtlSeconds, 600);
    // Both sources are present here: the file named on the command line wins over the turn-secret
    // line of the configuration.
    EXPECT_EQ(
        parse({"--config", relayed, "--turn-secret-file", secretFile, "--data", folder.path()})
            .config->turnSecret,
        "secret-du-fichier");
    // Back to the first configuration, which mentions none of the keys checked from here on: these
    // are the defaults.
    EXPECT_EQ(config.turnTtlSeconds, 86400);
    EXPECT_EQ(config.shutdownGraceSeconds, 10);
    EXPECT_EQ(parse({"--shutdown-grace-seconds", "30", "--data", folder.path()})
                  .config->shutdownGraceSeconds,
              30);
    EXPECT_TRUE(config.turnUris.empty());
    // Metrics have no address unless one is given.
    EXPECT_FALSE(config.metricsListen);
    EXPECT_EQ(config.auditRetentionDays, 365);
    EXPECT_EQ(config.limits.postsPerSecond, 10);
    EXPECT_EQ(config.limits.postBurst, 30);
    // The brackets keep the colons of the IPv6 address apart from the one before the port:
    // "[::1]:9464" gives ::1 and 9464. The burst changes here from its default of 30 to 5.
    const auto operated = parse({"--metrics-listen", "[::1]:9464", "--posts-burst", "5",
                                 "--audit-retention-days", "30", "--data", folder.path()})
                              .config;
    ASSERT_TRUE(operated->metricsListen);
    EXPECT_EQ(operated->metricsListen->address, QHostAddress::LocalHostIPv6);
    EXPECT_EQ(operated->metricsListen->port, 9464);
    EXPECT_EQ(operated->limits.postBurst, 5);
    EXPECT_EQ(operated->auditRetentionDays, 30);

    // Asking for help gives a text and no configuration, which tells the caller not to start a
    // server.
    const auto help = parse({"--help"});
    EXPECT_FALSE(help.config);
    EXPECT_TRUE(help.text.contains("--trusted-proxies"));
    // Only the program's name is compared, so the test outlives a change of version.
    EXPECT_TRUE(parse({"--version"}).text.startsWith("tarnwell-server "));
}

} // namespace
