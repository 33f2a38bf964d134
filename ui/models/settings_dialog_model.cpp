/*
 * Backs the settings dialog: the user's devices, the administrator's overview, the local history,
 * start at login and signing out. Lists come from the server into members, and the getters build
 * their display values from those at each read, so a load ends by signalling the change. Actions
 * on a device or an account do not edit the lists themselves; when the server accepts, they load
 * them again. Each coroutine takes a guard on the dialog before it waits and tests it afterwards,
 * as the dialog may be closed meanwhile.
 */
#include "ui/models/settings_dialog_model.h"

#include "build_config.h"
#include "crypto/fingerprint.h"

#include <QDateTime>

namespace tw::ui {

namespace {

// "dd/MM/yyyy" in local time, or "—" for a device never seen.
QString lastSeenText(const std::optional<std::string>& at) {
    if (!at) {
        return QStringLiteral("—");
    }
    // The day is the local one: a stamp of 23:30 UTC on 5 March reads 06/03 on a computer at
    // UTC+1. Text that does not parse gives the dash as well.
    const QDateTime when = QDateTime::fromString(QString::fromStdString(*at), Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"))
                          : QStringLiteral("—");
}

} // namespace

void SettingsDialogModel::started() {
    // The count belongs to the application, so its signal is passed on under this dialog's own
    // name for the bindings.
    connect(main()->app(), &AppRoot::servedDocumentsChanged, this,
            &SettingsDialogModel::servedDocumentsChanged);
    Q_EMIT servedDocumentsChanged(); // read before the main window was known
    loadDevices();
    // Other users never ask for the overview; m_overview then stays empty and the getters below
    // return empty values.
    if (main()->superAdmin()) {
        loadOverview();
    }
}

QVariantList SettingsDialogModel::devices() const {
    QVariantList list;
    for (const net::UserDevice& device : m_devices) {
        QString name = QString::fromStdString(device.name);
        if (device.current) {
            name += QStringLiteral(" (cet ordinateur)");
        }
        QString fingerprint;
        // Caught for each device, so one bad key costs its own row the fingerprint and not the
        // whole list.
        try {
            fingerprint = QString::fromStdString(crypto::fingerprint(device.signPk));
        } catch (const std::exception&) {
            fingerprint = QStringLiteral("—"); // a key the server sent unreadable
        }
        list.push_back(QVariantMap{{QStringLiteral("deviceId"), QString::fromStdString(device.id)},
                                   {QStringLiteral("name"), name},
                                   {QStringLiteral("fingerprint"), fingerprint},
                                   {QStringLiteral("lastSeen"), lastSeenText(device.lastSeenAt)},
                                   {QStringLiteral("current"), device.current}});
    }
    return list;
}

QString SettingsDialogModel::overviewLine() const {
    if (!m_overview) {
        return {};
    }
    return QStringLiteral("%1 comptes · %2 appareils · %3 communautés · %4 messages chiffrés en "
                          "attente de remise")
        .arg(m_overview->users.size())
        .arg(m_overview->stats.devices)
        .arg(m_overview->communities.size())
        .arg(m_overview->stats.queuedMessages);
}

QVariantList SettingsDialogModel::communities() const {
    QVariantList list;
    if (!m_overview) {
        return list;
    }
    // Only "paid" is told apart; any other origin is shown as "fondatrice".
    for (const net::AdminCommunity& community : m_overview->communities) {
        list.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(community.name)},
                                   {QStringLiteral("origin"), community.origin == "paid"
                                                                  ? QStringLiteral("payée")
                                                                  : QStringLiteral("fondatrice")},
                                   {QStringLiteral("orgs"), QString::number(community.orgs)},
                                   {QStringLiteral("groups"), QString::number(community.groups)}});
    }
    return list;
}

QVariantList SettingsDialogModel::accounts() const {
    QVariantList list;
    if (!m_overview) {
        return list;
    }
    for (const net::AdminUser& user : m_overview->users) {
        QString action;
        // The action stays empty for a super administrator, who can be neither suspended nor
        // reactivated from here. For the others, "active" offers the suspension and any other
        // status the return.
        if (!user.isSuperAdmin) {
            action =
                user.status == "active" ? QStringLiteral("Suspendre") : QStringLiteral("Réactiver");
        }
        const QString displayName = QString::fromStdString(user.displayName);
        const QString handle = QStringLiteral("@") + QString::fromStdString(user.username);
        list.push_back(
            QVariantMap{{QStringLiteral("userId"), QString::fromStdString(user.id)},
                        {QStringLiteral("displayName"), displayName},
                        {QStringLiteral("handle"), handle},
                        // For the row that styles them: what people wrote, escaped as markup.
                        {QStringLiteral("nameMarkup"), displayName.toHtmlEscaped()},
                        {QStringLiteral("handleMarkup"), handle.toHtmlEscaped()},
                        {QStringLiteral("status"), QString::fromStdString(user.status)},
                        {QStringLiteral("action"), action}});
    }
    return list;
}

QString SettingsDialogModel::aboutText() const {
    QString server;
    if (main() && main()->app() && main()->app()->host()) {
        server = QString::fromStdString(main()->app()->host()->serverUrl());
    }
    // Both values go in with one call, which fills the places in a single pass: a percent sign in
    // the version or the address is not taken for a place. Without a host the address is empty.
    return QStringLiteral("Tarnwell %1 · serveur %2")
        .arg(QString::fromLatin1(build::kVersion), server);
}

QCoro::Task<void> SettingsDialogModel::loadDevices() {
    auto self = alive();
    std::optional<std::vector<net::UserDevice>> devices = co_await call(net::api::devices());
    // No answer keeps the list from the last successful load.
    if (!self || !devices) {
        co_return;
    }
    m_devices = std::move(*devices);
    Q_EMIT devicesChanged();
}

QCoro::Task<void> SettingsDialogModel::loadOverview() {
    auto self = alive();
    const bool quiet = true; // a failure leaves the section as it was, without a word
    std::optional<net::AdminOverview> overview = co_await call(net::api::adminOverview(), quiet);
    if (!self || !overview) {
        co_return;
    }
    m_overview = std::move(overview);
    Q_EMIT overviewChanged();
}

// The question is empty when the id is not in the loaded list.
QString SettingsDialogModel::revokeQuestion(const QString& deviceId) const {
    for (const net::UserDevice& device : m_devices) {
        if (device.id == deviceId.toStdString()) {
            return QStringLiteral("Révoquer « %1 » ? Il ne recevra plus aucun message.")
                .arg(QString::fromStdString(device.name));
        }
    }
    return {};
}

void SettingsDialogModel::revoke(const QString& deviceId) {
    revokeDevice(deviceId);
}

// The id is taken by value: the coroutine reads it from its own frame, whatever becomes of the
// caller's string.
QCoro::Task<void> SettingsDialogModel::revokeDevice(QString deviceId) {
    auto self = alive();
    setError({});
    const auto answer = co_await call(net::api::revokeDevice(deviceId.toStdString()));
    if (self && answer) {
        // Loaded again rather than removed here, so the list shows what the server now holds.
        loadDevices();
    }
}

void SettingsDialogModel::wipeHistory() {
    wipe();
}

QCoro::Task<void> SettingsDialogModel::wipe() {
    if (!client()) {
        co_return;
    }
    auto self = alive();
    // The window has its own guard because it may outlive the dialog: closing the dialog during
    // the wipe must not keep the window from being updated.
    QPointer<MainModel> window(main());
    setError({});
    // Kept aside until the end, since the dialog that would show it may be gone by then.
    QString failure;
    try {
        const std::optional<std::string> allGroups;
        co_await window->app()->client()->wipe(allGroups);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (window) {
        // Downloads under way belonged to messages that are gone.
        if (p2p::PeerTransfer* transfer = window->app()->transfer()) {
            transfer->partialDownloads().removeAll();
        }
        window->announceHistoryWiped(); // an open conversation shows what is left
    }
    // Tested only after the window's part is done; from here on the dialog's own members are used.
    if (!self) {
        co_return;
    }
    if (failure.isEmpty()) {
        setSuccess(QStringLiteral("Historique vidé sur cet ordinateur."));
    } else {
        setError(failure);
    }
}

int SettingsDialogModel::servedDocuments() const {
    // 0 as long as the main window is not known, which is why started() signals the count once
    // more.
    return main() && main()->app() ? main()->app()->servedDocuments() : 0;
}

QString SettingsDialogModel::signOutQuestion() const {
    const int served = servedDocuments();
    // Only 1 takes the singular; 0 would read as a plural.
    if (served == 1) {
        return QStringLiteral("Tu partages 1 document depuis cet ordinateur. Garde-le pour qu'il "
                              "soit de nouveau disponible à ta prochaine connexion ici, ou "
                              "retire-le.");
    }
    return QStringLiteral("Tu partages %1 documents depuis cet ordinateur. Garde-les pour qu'ils "
                          "soient de nouveau disponibles à ta prochaine connexion ici, ou "
                          "retire-les.")
        .arg(served);
}

HostBridge* SettingsDialogModel::host() const {
    return main() && main()->app() ? main()->app()->host() : nullptr;
}

bool SettingsDialogModel::launchAtLoginAvailable() const {
    return host() && host()->launchAtLoginAvailable();
}

QString SettingsDialogModel::launchAtLoginNote() const {
    // Three cases: the explanation when the setting can be used, the host's reason when it cannot,
    // and nothing without a host.
    if (launchAtLoginAvailable()) {
        return QStringLiteral("Tarnwell démarre dans la zone de notification et garde tes "
                              "documents disponibles.");
    }
    return host() ? host()->launchAtLoginUnavailableText() : QString();
}

bool SettingsDialogModel::launchAtLogin() const {
    // The first test also covers a missing host, so the second call has one to ask.
    return launchAtLoginAvailable() && host()->launchAtLogin();
}

void SettingsDialogModel::setLaunchAtLogin(bool enabled) {
    // Setting the value it already has does nothing, so a binding that writes back what it read
    // causes no loop.
    if (!launchAtLoginAvailable() || enabled == launchAtLogin()) {
        return;
    }
    setError({});
    try {
        host()->setLaunchAtLogin(enabled);
    } catch (const std::exception& e) {
        setError(QString::fromUtf8(e.what()));
    }
    // Sent after a failure too, so that the switch reads the real state again instead of staying
    // where the user put it.
    Q_EMIT launchAtLoginChanged();
}

void SettingsDialogModel::signOut(bool withdrawDocuments) {
    if (main() && main()->app()) {
        // The flag carries the answer to signOutQuestion: true withdraws the shared documents,
        // false keeps them for the next sign-in here.
        main()->app()->logout(withdrawDocuments);
    }
}

void SettingsDialogModel::suspend(const QString& userId) {
    setStatus(userId, true);
}

void SettingsDialogModel::reactivate(const QString& userId) {
    setStatus(userId, false);
}

// Serves both directions. The reload after a success refreshes the account's status and, with it,
// the action offered: a suspended account then shows "Réactiver".
QCoro::Task<void> SettingsDialogModel::setStatus(QString userId, bool suspended) {
    auto self = alive();
    setError({});
    const auto answer = co_await call(net::api::setUserSuspended(userId.toStdString(), suspended));
    if (self && answer) {
        loadOverview();
    }
}

} // namespace tw::ui
