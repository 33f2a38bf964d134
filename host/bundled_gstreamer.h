#pragma once

// A program that carries its own GStreamer (the Windows installation) finds it
// beside itself rather than wherever another program put one: its plugins in
// <program folder>/lib/gstreamer-1.0, its plugin scanner in
// <program folder>/libexec/gstreamer-1.0, and its plugin registry in the user's
// cache (the program's folder is not writable). An installation without that
// folder (Linux packages) uses the system's GStreamer, untouched.

#include <QByteArray>
#include <QString>

#include <vector>

namespace tw::host {

struct EnvironmentEntry {
    QByteArray name;
    QString value;
    bool operator==(const EnvironmentEntry&) const = default;
};

// What to set before GStreamer starts, for the program in `programFolder`; nothing
// when no plugins are bundled there. `executableSuffix` is ".exe" on Windows.
[[nodiscard]] std::vector<EnvironmentEntry>
bundledGStreamerEnvironment(const QString& programFolder, const QString& cacheFolder,
                            const QString& executableSuffix);

// Sets them for this process, leaving any the person set alone (GST_PLUGIN_PATH
// given by hand, to try another plugin, wins).
void useBundledGStreamer(const QString& programFolder, const QString& cacheFolder);

} // namespace tw::host
