#pragma once

// "Paramètres": this user's devices with their fingerprints and revocation, the
// wiping of the local history, the super-admin overview, and the about line.

#include "net/records.h"
#include "ui/models/dialog_model.h"

#include <QVariantList>

namespace tw::ui {

class SettingsDialogModel : public tw::ui::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    // One map per device: deviceId, name (with " (cet ordinateur)"), fingerprint,
    // lastSeen ("dd/MM/yyyy" or "—"), current.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(bool hasOverview READ hasOverview NOTIFY overviewChanged)
    Q_PROPERTY(QString overviewLine READ overviewLine NOTIFY overviewChanged)
    // name, origin ("payée"/"fondatrice"), orgs, groups
    Q_PROPERTY(QVariantList communities READ communities NOTIFY overviewChanged)
    // userId, displayName, handle ("@awa"), status, action ("Suspendre", "Réactiver" or "")
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY overviewChanged)
    Q_PROPERTY(QString aboutText READ aboutText NOTIFY mainChanged)
    // Documents this device serves: signing out asks whether to keep them.
    Q_PROPERTY(int servedDocuments READ servedDocuments NOTIFY servedDocumentsChanged)
    Q_PROPERTY(QString signOutQuestion READ signOutQuestion NOTIFY servedDocumentsChanged)
    // "Lancer Tarnwell à l'ouverture de session", or why it is unavailable here.
    Q_PROPERTY(bool launchAtLoginAvailable READ launchAtLoginAvailable NOTIFY mainChanged)
    Q_PROPERTY(QString launchAtLoginNote READ launchAtLoginNote NOTIFY mainChanged)
    Q_PROPERTY(
        bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

public:
    using DialogModel::DialogModel;

    [[nodiscard]] QVariantList devices() const;
    [[nodiscard]] bool hasOverview() const { return m_overview.has_value(); }
    [[nodiscard]] QString overviewLine() const;
    [[nodiscard]] QVariantList communities() const;
    [[nodiscard]] QVariantList accounts() const;
    [[nodiscard]] QString aboutText() const;
    [[nodiscard]] int servedDocuments() const;
    [[nodiscard]] QString signOutQuestion() const;
    [[nodiscard]] bool launchAtLoginAvailable() const;
    [[nodiscard]] QString launchAtLoginNote() const;
    [[nodiscard]] bool launchAtLogin() const;
    void setLaunchAtLogin(bool enabled);

    // Each runs once the user has answered OK to its question.
    Q_INVOKABLE QString revokeQuestion(const QString& deviceId) const;
    Q_INVOKABLE void revoke(const QString& deviceId);
    Q_INVOKABLE void wipeHistory();
    Q_INVOKABLE void suspend(const QString& userId);
    Q_INVOKABLE void reactivate(const QString& userId);
    // Signs out, withdrawing the documents this device serves or keeping them
    // for the next sign-in here.
    Q_INVOKABLE void signOut(bool withdrawDocuments);

Q_SIGNALS:
    void devicesChanged();
    void overviewChanged();
    void servedDocumentsChanged();
    void launchAtLoginChanged();

protected:
    void started() override;

private:
    [[nodiscard]] HostBridge* host() const;
    QCoro::Task<void> loadDevices();
    QCoro::Task<void> loadOverview();
    QCoro::Task<void> revokeDevice(QString deviceId);
    QCoro::Task<void> wipe();
    QCoro::Task<void> setStatus(QString userId, bool suspended);

    std::vector<net::UserDevice> m_devices;
    std::optional<net::AdminOverview> m_overview;
};

} // namespace tw::ui
