#pragma once

// The main window's state and logic: the home overview and the account, the
// open group with its members, the open panel and dialog, unread counts, the
// connection state and the warning toast. It owns the realtime channel while it
// lives, and turns client events into badges, toasts and notifications.

#include "net/records.h"
#include "ui/models/app_root.h"
#include "ui/models/search_model.h"
#include "ui/models/sidebar_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::ui {

class MainModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(tw::ui::AppRoot* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool windowActive MEMBER m_windowActive NOTIFY windowActiveChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    // Why the realtime channel cannot open, while it cannot; empty otherwise.
    Q_PROPERTY(QString connectionProblem READ connectionProblem NOTIFY onlineChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY warningChanged)
    Q_PROPERTY(tw::ui::SidebarModel* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(tw::ui::SearchModel* search READ search CONSTANT)
    Q_PROPERTY(QStringList requestLines READ requestLines NOTIFY homeChanged)
    Q_PROPERTY(bool hasHome READ hasHome NOTIFY homeChanged)
    Q_PROPERTY(QString openGroupId READ openGroupId NOTIFY openGroupChanged)
    Q_PROPERTY(bool hasOpenGroup READ hasOpenGroup NOTIFY openGroupChanged)
    Q_PROPERTY(QString openGroupName READ openGroupName NOTIFY openGroupChanged)
    Q_PROPERTY(QString openGroupKind READ openGroupKind NOTIFY openGroupChanged)
    Q_PROPERTY(bool openGroupAdmin READ openGroupAdmin NOTIFY openGroupChanged)
    Q_PROPERTY(int openGroupPending READ openGroupPending NOTIFY openGroupChanged)
    Q_PROPERTY(int memberCount READ memberCount NOTIFY membersChanged)
    Q_PROPERTY(QString openPanel READ openPanel WRITE setOpenPanel NOTIFY openPanelChanged)
    Q_PROPERTY(QString openDialog READ openDialog NOTIFY openDialogChanged)
    Q_PROPERTY(QString managedCommunityName READ managedCommunityName NOTIFY openDialogChanged)
    Q_PROPERTY(bool mayInvite READ mayInvite NOTIFY openDialogChanged)
    Q_PROPERTY(QString priceText READ priceText NOTIFY accountChanged)
    Q_PROPERTY(bool paymentsEnabled READ paymentsEnabled NOTIFY accountChanged)
    Q_PROPERTY(bool superAdmin READ superAdmin NOTIFY accountChanged)
    // Which of the open group's messages notify on this device: "all", "mentions"
    // (a mention notifies in every mode but "none") or "none".
    Q_PROPERTY(
        QString openGroupNotifications READ openGroupNotifications NOTIFY notificationModesChanged)

public:
    explicit MainModel(QObject* parent = nullptr);
    ~MainModel() override;

    [[nodiscard]] AppRoot* app() const { return m_app; }
    void setApp(AppRoot* app);
    [[nodiscard]] bool online() const { return m_online; }
    [[nodiscard]] const QString& connectionProblem() const { return m_connectionProblem; }
    [[nodiscard]] const QString& warning() const { return m_warning; }
    [[nodiscard]] SidebarModel* sidebar() { return &m_sidebar; }
    [[nodiscard]] SearchModel* search() { return &m_search; }
    [[nodiscard]] QStringList requestLines() const;
    [[nodiscard]] bool hasHome() const { return m_home.has_value(); }
    [[nodiscard]] QString openGroupId() const;
    [[nodiscard]] bool hasOpenGroup() const { return openGroup() != nullptr; }
    [[nodiscard]] QString openGroupName() const;
    [[nodiscard]] QString openGroupKind() const;
    [[nodiscard]] bool openGroupAdmin() const;
    [[nodiscard]] int openGroupPending() const;
    [[nodiscard]] int memberCount() const { return static_cast<int>(m_members.size()); }
    [[nodiscard]] const std::vector<net::Member>& members() const { return m_members; }
    [[nodiscard]] const QString& openPanel() const { return m_openPanel; }
    void setOpenPanel(const QString& panel);
    [[nodiscard]] const QString& openDialog() const { return m_openDialog; }
    [[nodiscard]] QString managedCommunityName() const;
    [[nodiscard]] bool mayInvite() const;
    [[nodiscard]] QString priceText() const;
    [[nodiscard]] bool paymentsEnabled() const { return m_account && m_account->paymentsEnabled; }
    [[nodiscard]] bool superAdmin() const { return m_account && m_account->isSuperAdmin; }
    [[nodiscard]] int unreadOf(const std::string& groupId) const;
    // How many messages were unread in the open group when it was opened.
    [[nodiscard]] int unreadAtOpening() const { return m_unreadAtOpening; }
    // The message a search result asked to show, once, for the group it is in.
    [[nodiscard]] std::optional<std::string> takeMessageToShow(const std::string& groupId);
    // A group of the user as the last home overview gives it, or null.
    [[nodiscard]] const net::Group* groupById(const std::string& groupId) const;
    // The open group as the last home overview gives it, or null.
    [[nodiscard]] const net::Group* openGroup() const;
    // The community of the "community" dialog as the last overview gives it, or null.
    [[nodiscard]] const net::Community* managedCommunity() const;
    // This user's account as the server describes it, once known.
    [[nodiscard]] const std::optional<net::MeInfo>& account() const { return m_account; }
    // Tells the screens that the local history was emptied (wiping raises no client event).
    void announceHistoryWiped() { Q_EMIT historyWiped(); }

    Q_INVOKABLE void openGroupById(const QString& groupId);
    // A pressed notification's group, when the user is still in it.
    void openGroupFromNotification(const QString& groupId);
    // Opens the group and shows one of its messages, briefly marked.
    Q_INVOKABLE void openGroupAt(const QString& groupId, const QString& messageId);
    // "join", "create", "phone", "settings"; only one dialog is open at a time.
    Q_INVOKABLE void showDialog(const QString& dialog);
    Q_INVOKABLE void manageCommunity(const QString& communityId);
    Q_INVOKABLE void closeDialog();
    Q_INVOKABLE void dismissWarning();
    Q_INVOKABLE void reloadHome();
    Q_INVOKABLE void reloadMembers();
    [[nodiscard]] QString openGroupNotifications() const;
    Q_INVOKABLE void setOpenGroupNotifications(const QString& mode);

    void classBegin() override {}
    void componentComplete() override;

    // The reaction to one client event (the event table of the main window).
    void handle(const net::ClientEvent& event);

Q_SIGNALS:
    void appChanged();
    void windowActiveChanged();
    void onlineChanged();
    void warningChanged();
    void homeChanged();
    void openGroupChanged();
    void membersChanged();
    void openPanelChanged();
    void openDialogChanged();
    void accountChanged();
    void historyWiped();
    // A message is to be shown (`takeMessageToShow`), in the open group.
    void messageToShowChanged();
    // A notification was asked for (for tests; the host decides whether it shows).
    void notificationRequested();
    void notificationModesChanged();

private:
    void start();
    QCoro::Task<void> loadHome();
    QCoro::Task<void> loadAccount();
    QCoro::Task<void> loadMembers();
    QCoro::Task<void> loadNotificationModes();
    QCoro::Task<void> saveNotificationMode(std::string groupId, std::string mode);
    // Whether a message of others in this batch names the user.
    [[nodiscard]] bool mentionsMe(const std::vector<storage::LocalMessage>& messages) const;
    void setHome(net::Home home);

    QPointer<AppRoot> m_app;
    bool m_complete = false;
    bool m_started = false;
    bool m_windowActive = true;
    std::uint64_t m_generation = 0; // the session this window belongs to

    SidebarModel m_sidebar;
    SearchModel m_search;
    std::optional<net::Home> m_home;
    std::optional<net::MeInfo> m_account;
    std::optional<std::string> m_openGroupId;
    std::vector<net::Member> m_members;
    std::uint64_t m_membersRequest = 0; // answers of earlier requests are dropped
    std::map<std::string, int> m_unread;
    std::set<std::string> m_mentioned; // groups with an unread message that names the user
    std::map<std::string, std::string> m_notificationModes; // group id → "mentions" or "none"
    int m_unreadAtOpening = 0;
    std::optional<std::pair<std::string, std::string>> m_messageToShow; // group, message
    bool m_online = false;
    QString m_connectionProblem;
    QString m_warning;
    QString m_openPanel;
    QString m_openDialog;
    std::string m_managedCommunityId;
};

} // namespace tw::ui
