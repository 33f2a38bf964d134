#include "host/bundled_gstreamer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tw::host::bundledGStreamerEnvironment;
using tw::host::EnvironmentEntry;

// The Windows installation's layout, made in a fake program folder: the bundled
// plugins alone, the bundled scanner, the registry in the cache; nothing for a
// program without bundled plugins, whose system GStreamer is left as it is.
TEST(BundledGStreamer, APluginFolderBesideTheProgramIsUsedAloneAndNothingElseIsTouched) {
    QTemporaryDir program;
    const QString cache = program.filePath("cache");
    EXPECT_TRUE(bundledGStreamerEnvironment(program.path(), cache, ".exe").empty());

    ASSERT_TRUE(QDir(program.path()).mkpath("lib/gstreamer-1.0"));
    const QString plugins = QDir::toNativeSeparators(program.filePath("lib/gstreamer-1.0"));
    const EnvironmentEntry registry{"GST_REGISTRY_1_0",
                                    QDir::toNativeSeparators(cache + "/gstreamer-registry.bin")};
    EXPECT_EQ(bundledGStreamerEnvironment(program.path(), cache, ".exe"),
              (std::vector<EnvironmentEntry>{{"GST_PLUGIN_PATH_1_0", plugins},
                                             {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
                                             registry}));

    // The scanner is named only where it is, with the platform's suffix.
    ASSERT_TRUE(QDir(program.path()).mkpath("libexec/gstreamer-1.0"));
    QFile scanner(program.filePath("libexec/gstreamer-1.0/gst-plugin-scanner.exe"));
    ASSERT_TRUE(scanner.open(QIODevice::WriteOnly));
    scanner.close();
    EXPECT_EQ(bundledGStreamerEnvironment(program.path(), cache, "").size(), 3u);
    const auto withScanner = bundledGStreamerEnvironment(program.path(), cache, ".exe");
    ASSERT_EQ(withScanner.size(), 4u);
    EXPECT_EQ(withScanner.back(), (EnvironmentEntry{"GST_PLUGIN_SCANNER_1_0",
                                                    QDir::toNativeSeparators(scanner.fileName())}));
}
