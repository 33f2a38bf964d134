// The entry that starts the program at the desktop's session: one per profile,
// its command quoted so that any folder name comes back as it was, written
// whole and removed again; a folder that cannot be written is said in French.

#include "common/scratch_mount.h"
#include "core/error.h"
#include "host/background_tray.h"
#include "host/launch_at_login.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tw::host;

TEST(LaunchAtLogin, TheEntryStartsThisProgramHiddenForItsProfile) {
    EXPECT_EQ(hiddenStartCommand("/usr/bin/tarnwell", ""),
              (QStringList{"/usr/bin/tarnwell", "--hidden"}));
    EXPECT_EQ(hiddenStartCommand("/opt/Tarnwell/tarnwell", "deux"),
              (QStringList{"/opt/Tarnwell/tarnwell", "--hidden", "--profile", "deux"}));
    const std::pair<QStringList, QString> lines[] = {
        {{"/usr/bin/tarnwell", "--hidden"}, R"("/usr/bin/tarnwell" "--hidden")"},
        {{"/home/awa/Mes programmes/tarnwell"}, R"("/home/awa/Mes programmes/tarnwell")"},
        {{R"(/tmp/a"b$c`d\e)"}, R"("/tmp/a\"b\$c\`d\\e")"},
        {{"/tmp/100%/tarnwell"}, R"("/tmp/100%%/tarnwell")"},
    };
    for (const auto& [command, line] : lines) {
        EXPECT_EQ(desktopExecLine(command), line) << command.join(' ').toStdString();
    }
}

TEST(LaunchAtLogin, AnXdgEntryIsWrittenWholeAndRemoved) {
    QTemporaryDir config;
    const QString folder = config.filePath("autostart");
    XdgAutostart entry(folder, "works.orvik.tarnwell-deux",
                       hiddenStartCommand("/usr/bin/tarnwell", "deux"));
    EXPECT_FALSE(entry.enabled());
    entry.setEnabled(false); // nothing to remove is no failure
    entry.setEnabled(true);
    ASSERT_TRUE(entry.enabled());
    QFile written(entry.path());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Tarnwell\n"));
    EXPECT_TRUE(
        text.contains("\nExec=\"/usr/bin/tarnwell\" \"--hidden\" \"--profile\" \"deux\"\n"));
    entry.setEnabled(false);
    EXPECT_FALSE(entry.enabled());

    // Even root cannot write where the file system refuses.
    const tw::test::ScratchMount readOnly(64 * 1024, true);
    if (!readOnly.isMounted()) {
        GTEST_SKIP() << "a read-only folder needs a mount of the test's own";
    }
    XdgAutostart refused(readOnly.filePath("autostart"), "works.orvik.tarnwell", {"tarnwell"});
    try {
        refused.setEnabled(true);
        ADD_FAILURE() << "written in a folder that refuses";
    } catch (const tw::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Impossible d'activer le lancement à l'ouverture de session (" +
                      refused.path().toStdString() + ").");
    }
}

TEST(BackgroundTray, TheTraySaysHowManyDocumentsItServes) {
    EXPECT_EQ(trayToolTip(0), "Tarnwell — 0 documents partagés");
    EXPECT_EQ(trayToolTip(1), "Tarnwell — 1 document partagé");
    EXPECT_EQ(trayToolTip(12), "Tarnwell — 12 documents partagés");
}
