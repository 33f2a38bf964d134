#include "host/bundled_gstreamer.h"

#include <QDir>
#include <QFileInfo>

namespace tw::host {

std::vector<EnvironmentEntry> bundledGStreamerEnvironment(const QString& programFolder,
                                                          const QString& cacheFolder,
                                                          const QString& executableSuffix) {
    const QDir program(programFolder);
    const QString plugins = program.filePath(QStringLiteral("lib/gstreamer-1.0"));
    if (!QFileInfo(plugins).isDir()) {
        return {};
    }
    const QString scanner = program.filePath(
        QStringLiteral("libexec/gstreamer-1.0/gst-plugin-scanner") + executableSuffix);
    std::vector<EnvironmentEntry> entries{
        // The bundled plugins and no others: a GStreamer installed for another
        // program must not lend this one its plugins, or its DLLs.
        {"GST_PLUGIN_PATH_1_0", QDir::toNativeSeparators(plugins)},
        {"GST_PLUGIN_SYSTEM_PATH_1_0", QDir::toNativeSeparators(plugins)},
        {"GST_REGISTRY_1_0",
         QDir::toNativeSeparators(
             QDir(cacheFolder).filePath(QStringLiteral("gstreamer-registry.bin")))},
    };
    if (QFileInfo(scanner).isFile()) {
        entries.push_back({"GST_PLUGIN_SCANNER_1_0", QDir::toNativeSeparators(scanner)});
    }
    return entries;
}

void useBundledGStreamer(const QString& programFolder, const QString& cacheFolder) {
#ifdef _WIN32
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix;
#endif
    if (qEnvironmentVariableIsSet("GST_PLUGIN_PATH") ||
        qEnvironmentVariableIsSet("GST_PLUGIN_PATH_1_0")) {
        return;
    }
    const std::vector<EnvironmentEntry> entries =
        bundledGStreamerEnvironment(programFolder, cacheFolder, suffix);
    if (entries.empty()) {
        return; // the system's GStreamer, which keeps its registry where it likes
    }
    for (const EnvironmentEntry& entry : entries) {
        qputenv(entry.name.constData(), entry.value.toUtf8());
    }
    QDir().mkpath(cacheFolder); // where the registry is written
}

} // namespace tw::host
