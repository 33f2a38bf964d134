/*
 * Holds the state of the main window: the overview of communities, the open group with its
 * members, unread counts, the open panel and dialog, and warnings. It starts once both the app and
 * the QML component are ready, loads its data and then listens to the client's events, which
 * update the counts or trigger a new load. Loads are coroutines that may end after the window
 * closed or after a newer request, so each tests this before storing its answer. Groups are kept
 * by id and looked up in the latest overview each time.
 */
#include "ui/models/main_model.h"

#include "crypto/message_acts.h"
#include "ui/desktop_notification.h"
#include "ui/format.h"

#include <algorithm>

namespace tw::ui {

namespace {

// The notification's words are fixed, so they give away neither the sender nor the text of an
// encrypted message.
constexpr const char* kNotificationTitle = "Tarnwell";
constexpr const char* kNotificationBody = "Nouveau message chiffré";

} // namespace

MainModel::MainModel(QObject* parent)
    : QObject(parent)
    , m_sidebar(this)
    , m_search(*this) {}

// A model that never started leaves the channel alone.
MainModel::~MainModel() {
    // The window owns the realtime channel for as long as it is shown.
    if (m_started && m_app && m_app->client()) {
        m_app->client()->disconnectChannel();
    }
}

void MainModel::setApp(AppRoot* app) {
    if (m_app == app) {
        return;
    }
    m_app = app;
    Q_EMIT appChanged();
    // The app may be set before or after the component completes; whichever comes last starts the
    // model.
    if (m_complete) {
        start();
    }
}

void MainModel::componentComplete() {
    m_complete = true;
    start();
}

void MainModel::start() {
    // Leaving here keeps m_started false, so a later call can still start once the app, client and
    // session are there.
    if (m_started || !m_app || !m_app->client() || !m_app->client()->session()) {
        return;
    }
    m_started = true;
    net::ServerClient& client = *m_app->client();
    // The session this window belongs to: loadHome() drops an overview that arrives once another
    // session has begun.
    m_generation = client.sessionGeneration();
    reloadHome();
    loadAccount();
    loadNotificationModes();
    // Tied to this object: the listener goes with the window.
    client.on(this, [this](const net::ClientEvent& event) { handle(event); });
    // Results of a search still running when the sign-out began are not shown.
    connect(m_app, &AppRoot::sessionEnding, this, [this] { m_search.endSession(); });
    if (m_app->host()) {
        connect(m_app->host(), &HostBridge::groupOpenRequested, this,
                &MainModel::openGroupFromNotification);
    }
    // Connected last, when the listener is already in place to receive the channel's first events.
    client.connectChannel();
}

void MainModel::handle(const net::ClientEvent& event) {
    if (const auto* connection = std::get_if<net::ConnectionEvent>(&event)) {
        const bool online = connection->state == "online";
        // A problem is told once per series of failed attempts and holds until online.
        QString problem = online ? QString() : m_connectionProblem;
        // An event without a problem text keeps the earlier one: after "offline" with a problem, a
        // second "offline" without one changes nothing and sends no signal.
        if (!connection->problem.empty()) {
            problem = QString::fromStdString(connection->problem);
        }
        if (online != m_online || problem != m_connectionProblem) {
            m_online = online;
            m_connectionProblem = problem;
            Q_EMIT onlineChanged();
        }
    } else if (const auto* changed = std::get_if<net::ChangedEvent>(&event)) {
        // Every change reloads the overview; the member list is asked for again only when the
        // scope says so.
        reloadHome();
        if (changed->scope == "members") {
            reloadMembers();
        }
    } else if (const auto* warning = std::get_if<net::WarningEvent>(&event)) {
        m_warning = QString::fromStdString(warning->message);
        Q_EMIT warningChanged();
    } else if (std::holds_alternative<net::LogoutEvent>(event)) {
        // The search ends before the sign-out begins, so no late result appears during it.
        m_search.endSession();
        if (m_app) {
            m_app->logout();
        }
    } else if (const auto* messages = std::get_if<net::MessagesEvent>(&event)) {
        const bool fromOthers = std::any_of(messages->messages.begin(), messages->messages.end(),
                                            [](const auto& m) { return !m.mine; });
        // A batch holding only the user's own messages neither counts as unread nor notifies.
        if (!fromOthers) {
            return;
        }
        // Records of a shared history are old messages filed in the past: not unread.
        const auto unread = std::count_if(messages->messages.begin(), messages->messages.end(),
                                          [](const auto& m) { return !m.shared; });
        const bool mentioned = mentionsMe(messages->messages);
        // Messages of the open group are not counted. For another group, a batch of five with two
        // shared records adds 3.
        if ((!m_openGroupId || *m_openGroupId != messages->groupId) && unread > 0) {
            m_unread[messages->groupId] += static_cast<int>(unread);
            m_sidebar.setUnread(m_unread);
            if (mentioned) {
                m_mentioned.insert(messages->groupId);
                m_sidebar.setMentioned(m_mentioned);
            }
        }
        const auto mode = m_notificationModes.find(messages->groupId);
        // A group without an entry notifies for everything: "all" is never stored in the map.
        const std::string chosen = mode == m_notificationModes.end() ? "all" : mode->second;
        if (chosen == "none" || (chosen == "mentions" && !mentioned)) {
            return;
        }
        // This signal also goes out for the open group; the desktop notification is handed the
        // window's state as well.
        Q_EMIT notificationRequested();
        if (m_app) {
            notifyIfUnfocused(m_app->commands(), m_windowActive, kNotificationTitle,
                              kNotificationBody, messages->groupId);
        }
    }
}

bool MainModel::mentionsMe(const std::vector<storage::LocalMessage>& messages) const {
    const auto& session = m_app && m_app->client() ? m_app->client()->session() : std::nullopt;
    if (!session) {
        return false;
    }
    return std::any_of(messages.begin(), messages.end(), [&](const storage::LocalMessage& m) {
        // The user's own messages, shared history and local notices cannot mention the user,
        // whatever ids they carry.
        if (m.mine || m.shared || m.localNotice) {
            return false;
        }
        const std::vector<std::string> named = crypto::readExtras(m.plain).mentions;
        // Compared by user id, so a changed or shared display name makes no difference.
        return std::find(named.begin(), named.end(), session->userId) != named.end();
    });
}

QString MainModel::openGroupNotifications() const {
    if (!m_openGroupId) {
        return QStringLiteral("all");
    }
    const auto mode = m_notificationModes.find(*m_openGroupId);
    return QString::fromStdString(mode == m_notificationModes.end() ? "all" : mode->second);
}

void MainModel::setOpenGroupNotifications(const QString& mode) {
    const std::string chosen = mode.toStdString();
    // Without an open group, or with an unknown mode, nothing changes and nothing is sent.
    if (!m_openGroupId || (chosen != "all" && chosen != "mentions" && chosen != "none")) {
        return;
    }
    // "all" is kept as a missing entry, the same rule loadNotificationModes() applies to the
    // server's answer.
    if (chosen == "all") {
        m_notificationModes.erase(*m_openGroupId);
    } else {
        m_notificationModes[*m_openGroupId] = chosen;
    }
    // The choice shows at once, before the server has answered. If saving fails, a warning appears
    // and the choice stays in this window.
    Q_EMIT notificationModesChanged();
    saveNotificationMode(*m_openGroupId, chosen);
}

QCoro::Task<void> MainModel::loadNotificationModes() {
    QPointer<MainModel> self(this);
    try {
        std::map<std::string, std::string> modes = co_await m_app->client()->notificationModes();
        if (self) {
            std::erase_if(modes, [](const auto& entry) { return entry.second == "all"; });
            m_notificationModes = std::move(modes);
            Q_EMIT notificationModesChanged();
        }
    } catch (const std::exception&) {
        // Every group notifies, as it does without a choice.
    }
}

// Both strings are taken by value, since the coroutine goes on after its caller has returned.
QCoro::Task<void> MainModel::saveNotificationMode(std::string groupId, std::string mode) {
    QPointer<MainModel> self(this);
    try {
        co_await m_app->client()->setNotificationMode(std::move(groupId), std::move(mode));
    } catch (const std::exception& e) {
        if (self) {
            m_warning = QString::fromUtf8(e.what());
            Q_EMIT warningChanged();
        }
    }
}

void MainModel::reloadHome() {
    loadHome();
}

QCoro::Task<void> MainModel::loadHome() {
    if (!m_app || !m_app->client()) {
        co_return;
    }
    // Turns null if the window closes during the wait; members must not be touched before testing
    // it.
    QPointer<MainModel> self(this);
    try {
        net::Home home = co_await m_app->client()->home();
        if (self && m_app && m_app->client()->sessionGeneration() == m_generation) {
            setHome(std::move(home));
        }
    } catch (const std::exception&) {
        // The previous overview stays, silently.
    }
}

QCoro::Task<void> MainModel::loadAccount() {
    QPointer<MainModel> self(this);
    try {
        net::MeInfo account = co_await m_app->client()->call(net::api::me());
        if (self) {
            m_account = std::move(account);
            Q_EMIT accountChanged();
        }
    } catch (const std::exception&) {
        // The defaults stay: price 5000, payments closed, no super-admin part.
    }
}

void MainModel::setHome(net::Home home) {
    // Read before the overview is replaced: the open group may be missing from the new one, and
    // the screen must hear of that too.
    const bool groupWasOpen = hasOpenGroup();
    m_home = std::move(home);
    m_sidebar.setHome(*m_home);
    std::map<std::string, QString> groupNames;
    for (const net::Community& community : m_home->communities) {
        for (const net::Group& group : community.groups) {
            groupNames[group.id] = QString::fromStdString(group.name);
        }
    }
    m_search.setGroups(std::move(groupNames));
    Q_EMIT homeChanged();
    // The first group of the first community opens by itself, once.
    if (!m_openGroupId && !m_home->communities.empty() &&
        !m_home->communities.front().groups.empty()) {
        // openGroupById() sends openGroupChanged itself. A first overview without any group opens
        // nothing, and the next one tries again.
        openGroupById(QString::fromStdString(m_home->communities.front().groups.front().id));
        return;
    }
    if (groupWasOpen || hasOpenGroup()) {
        Q_EMIT openGroupChanged();
    }
    if (m_openDialog == QLatin1String("community") && !managedCommunity()) {
        closeDialog(); // the community is no longer in the overview
    } else if (m_openDialog == QLatin1String("community")) {
        // The dialog stays the same, but what it shows of its community may have changed, so its
        // readers are told again.
        Q_EMIT openDialogChanged();
    }
}

void MainModel::openGroupById(const QString& groupId) {
    m_openGroupId = groupId.toStdString();
    // Read before the count is erased: with 4 unread messages, m_unreadAtOpening keeps 4 while the
    // sidebar drops to none.
    m_unreadAtOpening = unreadOf(*m_openGroupId);
    m_unread.erase(*m_openGroupId);
    m_sidebar.setUnread(m_unread);
    if (m_mentioned.erase(*m_openGroupId) != 0) {
        m_sidebar.setMentioned(m_mentioned);
    }
    m_sidebar.setCurrent(*m_openGroupId);
    Q_EMIT openGroupChanged();
    reloadMembers();
}

void MainModel::openGroupFromNotification(const QString& groupId) {
    if (groupById(groupId.toStdString())) { // a group left since the notification is not opened
        openGroupById(groupId);
    }
}

void MainModel::openGroupAt(const QString& groupId, const QString& messageId) {
    // Stored before the group opens, so a listener to openGroupChanged can already take it. The
    // signal below serves the case where the group was open all along.
    m_messageToShow.emplace(groupId.toStdString(), messageId.toStdString());
    if (openGroupId() != groupId) {
        openGroupById(groupId);
    }
    Q_EMIT messageToShowChanged();
}

std::optional<std::string> MainModel::takeMessageToShow(const std::string& groupId) {
    // A request for another group is left waiting; the right group takes it once, and a second
    // call gets nothing.
    if (!m_messageToShow || m_messageToShow->first != groupId) {
        return std::nullopt;
    }
    std::string id = std::move(m_messageToShow->second);
    m_messageToShow.reset();
    return id;
}

void MainModel::reloadMembers() {
    loadMembers();
}

QCoro::Task<void> MainModel::loadMembers() {
    if (!m_openGroupId || !m_app || !m_app->client()) {
        co_return;
    }
    QPointer<MainModel> self(this);
    // Numbers the requests: if group A's is 1 and group B's is 2, A's answer arriving last no
    // longer matches and is dropped.
    const std::uint64_t request = ++m_membersRequest;
    std::vector<net::Member> members;
    try {
        members = co_await m_app->client()->groupMembers(*m_openGroupId, true);
    } catch (const std::exception&) {
        members.clear(); // an empty list: the header shows 0 members
    }
    // Tested after failures too, so the failed load of an earlier group cannot empty the list of
    // the current one.
    if (!self || request != m_membersRequest) {
        co_return; // a later reload (another group) decides
    }
    m_members = std::move(members);
    Q_EMIT membersChanged();
}

// The pointer leads into m_home and holds only until the next setHome(): use it at once and keep
// the id, not the pointer, across a wait.
const net::Group* MainModel::groupById(const std::string& groupId) const {
    if (!m_home) {
        return nullptr;
    }
    for (const net::Community& community : m_home->communities) {
        for (const net::Group& group : community.groups) {
            if (group.id == groupId) {
                return &group;
            }
        }
    }
    return nullptr;
}

// Null also when an id is set but the overview no longer lists that group; the getters below then
// give empty or zero values.
const net::Group* MainModel::openGroup() const {
    return m_openGroupId ? groupById(*m_openGroupId) : nullptr;
}

const net::Community* MainModel::managedCommunity() const {
    if (!m_home) {
        return nullptr;
    }
    for (const net::Community& community : m_home->communities) {
        if (community.id == m_managedCommunityId) {
            return &community;
        }
    }
    return nullptr;
}

QString MainModel::openGroupId() const {
    return m_openGroupId ? QString::fromStdString(*m_openGroupId) : QString();
}

QString MainModel::openGroupName() const {
    const net::Group* group = openGroup();
    return group ? QString::fromStdString(group->name) : QString();
}

QString MainModel::openGroupKind() const {
    const net::Group* group = openGroup();
    return group ? QString::fromStdString(group->kind) : QString();
}

bool MainModel::openGroupAdmin() const {
    const net::Group* group = openGroup();
    return group && group->myRole == "admin";
}

int MainModel::openGroupPending() const {
    const net::Group* group = openGroup();
    return group ? static_cast<int>(group->pendingRequests) : 0;
}

int MainModel::unreadOf(const std::string& groupId) const {
    const auto it = m_unread.find(groupId);
    return it == m_unread.end() ? 0 : it->second;
}

// Requests to join groups come first, then those of companies, each line ending with its state.
QStringList MainModel::requestLines() const {
    QStringList lines;
    if (!m_home) {
        return lines;
    }
    for (const net::MyRequest& request : m_home->myRequests) {
        lines << QString::fromStdString(request.groupName) + QStringLiteral(" : ") +
                     requestState(request.status);
    }
    for (const net::MyOrgRequest& request : m_home->myOrgRequests) {
        lines << QString::fromStdString(request.orgName) + QStringLiteral(" → ") +
                     QString::fromStdString(request.communityName) + QStringLiteral(" : ") +
                     orgRequestState(request.status);
    }
    return lines;
}

void MainModel::setOpenPanel(const QString& panel) {
    // Any name other than these two, the empty one included, closes the panel.
    const QString next =
        panel == QLatin1String("members") || panel == QLatin1String("admin") ? panel : QString();
    if (next != m_openPanel) {
        m_openPanel = next;
        Q_EMIT openPanelChanged();
    }
}

void MainModel::showDialog(const QString& dialog) {
    // "community" is not in this list because that dialog needs an id, which manageCommunity()
    // sets.
    static const QStringList known{QStringLiteral("join"), QStringLiteral("create"),
                                   QStringLiteral("phone"), QStringLiteral("settings")};
    if (known.contains(dialog) && m_openDialog != dialog) {
        m_openDialog = dialog;
        Q_EMIT openDialogChanged();
    }
}

void MainModel::manageCommunity(const QString& communityId) {
    m_managedCommunityId = communityId.toStdString();
    m_openDialog = QStringLiteral("community");
    // Sent even if the dialog was already open, since it may now be about another community.
    Q_EMIT openDialogChanged();
}

void MainModel::closeDialog() {
    if (!m_openDialog.isEmpty()) {
        m_openDialog.clear();
        Q_EMIT openDialogChanged();
    }
}

void MainModel::dismissWarning() {
    if (!m_warning.isEmpty()) {
        m_warning.clear();
        Q_EMIT warningChanged();
    }
}

QString MainModel::managedCommunityName() const {
    const net::Community* community = managedCommunity();
    return community ? QString::fromStdString(community->name) : QString();
}

bool MainModel::mayInvite() const {
    const net::Community* community = managedCommunity();
    // False as well when the managed community is not in the overview.
    return community && community->mayInviteCompanies();
}

QString MainModel::priceText() const {
    // The default price goes through the same grouping as one from the account, so both read
    // alike.
    return frenchGrouping(m_account ? m_account->communityPriceXof : 5000);
}

} // namespace tw::ui
