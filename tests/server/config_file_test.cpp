// The server's configuration file: what it accepts, and the line it names when it refuses.

#include "crypto/error.h"
#include "server/config_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QStringList kKnown{"port", "listen", "super-admin"};

QString written(const QTemporaryDir& folder, const QByteArray& content) {
    const QString path = folder.filePath("tarnwell-server.conf");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

TEST(ServerConfigFile, ReadsKeysValuesAndComments) {
    QTemporaryDir folder;
    const auto values = tw::server::readConfigFile(
        written(folder, "# commentaire\n\n  listen = 0.0.0.0  \nport=3011\nsuper-admin =\n"),
        kKnown);
    EXPECT_EQ(values.at("listen"), "0.0.0.0");
    EXPECT_EQ(values.at("port"), "3011");
    EXPECT_EQ(values.at("super-admin"), ""); // present but empty: the default stays
}

TEST(ServerConfigFile, RefusesWhatItCannotRead) {
    QTemporaryDir folder;
    const struct {
        QByteArray content;
        const char* error;
    } cases[] = {
        {"port 3011\n", "Configuration : « clé = valeur » attendu"},
        {"= 3011\n", "Configuration : « clé = valeur » attendu"},
        {"# ok\nprot = 3011\n", "Configuration : clé inconnue « prot »"},
    };
    for (const auto& c : cases) {
        try {
            (void)tw::server::readConfigFile(written(folder, c.content), kKnown);
            ADD_FAILURE() << c.content.toStdString();
        } catch (const tw::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW((void)tw::server::readConfigFile(folder.filePath("absent.conf"), kKnown),
                 tw::Error);
}

} // namespace
