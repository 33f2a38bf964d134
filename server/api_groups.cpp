// The home view, group members, roles, join requests, group codes and settings.

#include "protocol/bodies.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

namespace tw::server {

namespace bodies = protocol::bodies;

namespace errors = protocol::errors;

namespace routes = protocol::routes;

namespace {

// Builds the home view and runs the life of a group: its members and roles, the codes that lead to
// join requests, the decision on those requests and the history setting. A code does not add
// anyone by itself; it creates a pending request, and a group admin's approval adds the member.
// Changes to roles, members and settings are written with their audit event in one transaction.
// Clients are notified afterwards: "home" for people whose own view changed, "requests" for the
// admins of a group, and membersChanged when the member list moves.
constexpr int kCodeLifetimeDays = 7;

std::vector<protocol::Group> groupsOf(ServerCore& core, const std::string& communityId,
                                      const std::string& userId) {
    std::vector<protocol::Group> groups;
    for (store::GroupOfUser& group : core.groups().ofUserIn(communityId, userId)) {
        // Only group admins get a count; others see 0 and cost no query. The role and id are read
        // here because the next statement moves them out.
        const std::int64_t pending =
            group.role == "admin" ? core.groups().pendingRequestCount(group.id) : 0;
        groups.push_back({std::move(group.id), std::move(group.name), std::move(group.kind),
                          std::move(group.role), pending, std::move(group.historyShare)});
    }
    return groups;
}

Reply home(ServerCore& core, const Call& call) {
    const std::string& userId = call.me().userId;
    protocol::Home home;
    // Communities come from the user's own list, so no membership check is needed inside the loop.
    for (const store::CommunityOfUser& community : core.communities().of(userId)) {
        protocol::Community shown;
        shown.id = community.id;
        shown.name = community.name;
        shown.isAdmin = community.isAdmin;
        // The same rule as for group requests: the count is looked up only for those who can
        // decide, and is 0 for others.
        shown.pendingOrgs =
            community.isAdmin ? core.communities().pendingOrgCount(community.id) : 0;
        shown.myOrgs = core.communities().orgsOf(community.id, userId);
        shown.groups = groupsOf(core, community.id, userId);
        home.communities.push_back(std::move(shown));
    }
    home.myRequests = core.groups().requestsOf(userId);
    home.myOrgRequests = core.communities().orgRequestsOf(userId);
    return Reply::json(home.toJson());
}

Reply members(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    // Any member may read the list, which includes the public keys of each member's devices.
    core.requireMember(groupId, call.me().userId);
    std::vector<protocol::Member> list;
    for (store::MemberRow& row : core.groups().members(groupId)) {
        protocol::Member member{std::move(row.userId),
                                std::move(row.displayName),
                                std::move(row.username),
                                std::move(row.role),
                                {}};
        // Uses member.userId because row.userId has just been moved from. Only active devices are
        // listed, and a member without one still appears, with an empty list.
        for (store::DeviceRow& device : core.devices().active(member.userId)) {
            member.devices.push_back({std::move(device.id), std::move(device.name),
                                      std::move(device.signPk), std::move(device.boxPk)});
        }
        list.push_back(std::move(member));
    }
    return Reply::json(protocol::listToJson(list));
}

Reply setRole(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    const std::string& userId = call.params[1];
    // The returned row is kept for its community id, which the audit event needs.
    const GroupRow group = core.requireGroupAdmin(groupId, call.me().userId);
    const std::string role = bodyString(call, bodies::kRole);
    if (role != "admin" && role != "member") {
        fail(400, errors::kInvalidField, "Rôle inconnu : « admin » ou « member » attendu.");
    }
    // An empty role means the user is not in the group, which is a 404 and not a change of role.
    const auto current = core.roleIn(groupId, userId);
    if (!current) {
        fail(404, errors::kNotFound, "Ce membre n'est pas dans le groupe.");
    }
    // Applies only to an actual demotion. With two admins one may step down, leaving one; with a
    // single admin the same request gets the 409. Setting an admin to "admin" again passes.
    if (*current == "admin" && role == "member" && core.groups().adminCount(groupId) <= 1) {
        fail(409, errors::kLastAdmin, "Le groupe doit garder au moins un administrateur.");
    }
    sql::Transaction transaction(core.db());
    core.groups().setRole(groupId, userId, role);
    core.audit(call, {.action = "role_changed",
                      .targetUserId = userId,
                      .groupId = groupId,
                      .communityId = group.communityId,
                      .detail = role});
    transaction.commit();
    // Everyone in the group sees roles, so the group is told; the user also gets a "home" notice
    // because the home view shows their own role.
    core.membersChanged(groupId);
    core.hub().notifyUsers({userId}, "home");
    return Reply::empty();
}

Reply removeMember(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    const std::string& userId = call.params[1];
    // Leaving and removing share this handler; they differ in the rights needed and in the audit
    // action.
    const bool leaving = userId == call.me().userId;
    const GroupRow group = core.requireMember(groupId, call.me().userId);
    if (leaving) {
        // The last admin may leave only as the last member. Alone in the group, the member count
        // is 1 and the test lets them go; with one other person it is 2, and they must name
        // another admin first.
        if (core.roleIn(groupId, userId) == "admin" && core.groups().adminCount(groupId) <= 1 &&
            core.memberIds(groupId).size() > 1) {
            fail(409, errors::kLastAdmin,
                 "Nomme un autre administrateur avant de quitter le groupe.");
        }
    } else {
        // Removing somebody else takes admin rights, beyond the membership checked above.
        core.requireGroupAdmin(groupId, call.me().userId);
        if (!core.roleIn(groupId, userId)) {
            fail(404, errors::kNotFound, "Ce membre n'est pas dans le groupe.");
        }
    }
    sql::Transaction transaction(core.db());
    core.groups().removeMember(groupId, userId);
    core.audit(call, {.action = leaving ? "member_left" : "member_removed",
                      .targetUserId = userId,
                      .groupId = groupId,
                      .communityId = group.communityId});
    transaction.commit();
    // After the removal the user is no longer in the group's member list, so their id is passed
    // along separately.
    core.membersChanged(groupId, {userId});
    core.hub().notifyUsers({userId}, "home");
    return Reply::empty();
}

// The companies the user acts for in the community, by name.
std::string orgNamesOf(ServerCore& core, const std::string& communityId,
                       const std::string& userId) {
    // Two companies "A" and "B" give "A, B"; none gives an empty string, which joinRequests turns
    // into an absent value.
    std::string joined;
    for (const std::string& name : core.communities().orgNamesOf(communityId, userId)) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

Reply joinRequests(ServerCore& core, const Call& call) {
    // The group row supplies the community in which each requester's companies are looked up.
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    std::vector<protocol::JoinRequest> list;
    for (store::PendingRequest& request : core.groups().pendingRequests(group.id)) {
        const std::string orgs = orgNamesOf(core, group.communityId, request.userId);
        // An empty list of companies becomes nullopt, so the field is left out of the JSON instead
        // of being sent as "".
        list.push_back({std::move(request.id),
                        {std::move(request.displayName), std::move(request.username),
                         orgs.empty() ? std::nullopt : std::optional<std::string>(orgs)}});
    }
    return Reply::json(protocol::listToJson(list));
}

Reply decideJoin(ServerCore& core, const Call& call) {
    const auto request = core.groups().joinRequest(call.params[0]);
    if (!request) {
        fail(404, errors::kNotFound, "Demande introuvable.");
    }
    // These refer to fields of request, so it must outlive every use below, including the notices
    // after the commit.
    const std::string& groupId = request->groupId;
    const std::string& userId = request->userId;
    // The group comes from the stored request, so the caller must be an admin of the group that
    // was actually asked for.
    const GroupRow group = core.requireGroupAdmin(groupId, call.me().userId);
    const bool approve = bodyBool(call, bodies::kApprove);

    sql::Transaction transaction(core.db());
    // The status read earlier turns away requests that were already settled. For two admins
    // answering at the same moment, the result of decideJoinRequest has the last word.
    const bool decided =
        request->status == "pending" && core.groups().decideJoinRequest(call.params[0], approve);
    if (!decided) {
        fail(409, errors::kAlreadyDecided, "Cette demande a déjà été traitée.");
    }
    core.audit(call, {.action = approve ? "join_approved" : "join_refused",
                      .targetUserId = userId,
                      .groupId = groupId,
                      .communityId = group.communityId});
    // The membership is added in the transaction that records the approval, so the two stand or
    // fall together.
    if (approve) {
        core.addMember(groupId, userId, "member");
        // Joining a company's house group makes one of its people.
        if (group.kind == "maison") {
            core.communities().joinCompanyOfHouseGroup(groupId, userId);
            // A person of the company also joins the community's announcements group, when there
            // is one.
            if (const auto announcements = core.announcementsGroup(group.communityId)) {
                core.addMember(*announcements, userId, "member");
            }
        }
    }
    transaction.commit();
    if (approve) {
        core.membersChanged(groupId, {userId});
        // The announcements group changed only for a "maison" group, so both conditions must hold.
        // The lookup is repeated because the earlier result was local to the transaction's block.
        if (const auto announcements = core.announcementsGroup(group.communityId);
            announcements && group.kind == "maison") {
            core.membersChanged(*announcements);
        }
    }
    core.hub().notifyUsers({userId}, "home");
    // Admins are told after a refusal too, since either answer takes the request off their pending
    // list.
    core.hub().notifyUsers(core.groups().adminIds(groupId), "requests", groupId);
    return Reply::empty();
}

Reply newGroupCode(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    const std::string code = newCode("TWL");
    // The same value is stored and returned, so the expiry shown to the admin is the one kept with
    // the code.
    const std::string expiresAt = core.inDays(kCodeLifetimeDays);
    sql::Transaction transaction(core.db());
    core.codes().replaceGroupCode(code, group.id, call.me().userId, expiresAt);
    core.audit(
        call,
        {.action = "group_code_issued", .groupId = group.id, .communityId = group.communityId});
    transaction.commit();
    return Reply::json(protocol::IssuedCode{code, expiresAt}.toJson());
}

Reply settings(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    const std::string share = bodyString(call, bodies::kHistoryShare);
    // The value is stored as given, so this check is what limits the setting to these three words;
    // case matters, and "All" is refused.
    if (share != "off" && share != "admins" && share != "all") {
        fail(400, errors::kInvalidField,
             "Réglage inconnu : « off », « admins » ou « all » attendu.");
    }
    sql::Transaction transaction(core.db());
    core.groups().setHistoryShare(group.id, share);
    core.audit(call, {.action = "history_share_changed",
                      .groupId = group.id,
                      .communityId = group.communityId,
                      .detail = share});
    transaction.commit();
    // The setting is part of each group in the home view, so every member is told, not only the
    // admin who changed it.
    core.hub().notifyUsers(core.memberIds(group.id), "home");
    return Reply::empty();
}

Reply join(ServerCore& core, const Call& call) {
    const std::string code = normalizeCode(bodyString(call, bodies::kCode));
    // The current time goes into the lookup, so an expired code gets the same answer as an unknown
    // one. Nothing here uses the code up: several people can ask to join with the same one, unlike
    // a company code.
    const auto groupId = core.codes().groupOfCode(code, core.now());
    if (!groupId) {
        fail(404, errors::kInvalidCode, "Code invalide ou expiré.");
    }
    const GroupRow group = core.group(*groupId);
    const std::string& userId = call.me().userId;
    // Checked before a request is made, so a member does not end up waiting for approval to a
    // group they are already in.
    if (core.roleIn(group.id, userId)) {
        fail(409, errors::kAlreadyMember, "Tu es déjà membre de ce groupe.");
    }
    // Sending the code again while a request is waiting creates no second one. The caller gets the
    // same answer, and the admins are notified once more.
    if (!core.groups().hasPendingRequest(group.id, userId)) {
        core.groups().createJoinRequest(newId("req"), group.id, userId, core.now());
    }
    core.hub().notifyUsers(core.groups().adminIds(group.id), "requests", group.id);
    core.hub().notifyUsers({userId}, "home");
    return Reply::json(protocol::JoinSent{group.name}.toJson());
}

} // namespace

// setRole and removeMember read params[0] as the group and params[1] as the user, so their route
// patterns must keep that order. Each handler checks membership or admin rights itself.
void addGroupRoutes(Router& router, ServerCore& core) {
    router.add(routes::kHome, Access::SignedIn, [&core](Call& c) { return home(core, c); });
    router.add(routes::kMembers, Access::SignedIn, [&core](Call& c) { return members(core, c); });
    router.add(routes::kMemberRole, Access::SignedIn,
               [&core](Call& c) { return setRole(core, c); });
    router.add(routes::kRemoveMember, Access::SignedIn,
               [&core](Call& c) { return removeMember(core, c); });
    router.add(routes::kJoinRequests, Access::SignedIn,
               [&core](Call& c) { return joinRequests(core, c); });
    router.add(routes::kDecideJoinRequest, Access::SignedIn,
               [&core](Call& c) { return decideJoin(core, c); });
    router.add(routes::kGroupCode, Access::SignedIn,
               [&core](Call& c) { return newGroupCode(core, c); });
    router.add(routes::kGroupSettings, Access::SignedIn,
               [&core](Call& c) { return settings(core, c); });
    router.add(routes::kJoin, Access::SignedIn, [&core](Call& c) { return join(core, c); });
}

} // namespace tw::server
