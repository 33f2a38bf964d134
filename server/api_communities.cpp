// Communities: their groups, company invitations and the decision on companies.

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

// Lets people create groups in a community and brings companies into it in two steps. An admin or
// a company's "responsable" issues a code, a signed-in user redeems it to create a pending
// company, and a community admin then approves or refuses that company. Each handler checks rights
// itself, writes its changes in one transaction and notifies clients after the commit, so that
// they reload settled data.
constexpr int kInviteLifetimeDays = 7;

// The community's existence is checked first, so that an unknown id is handled by requireCommunity
// and does not end in the 403 meant for non-admins.
void requireCommunityAdmin(ServerCore& core, const std::string& communityId,
                           const std::string& userId) {
    core.requireCommunity(communityId);
    if (!core.isCommunityAdmin(communityId, userId)) {
        fail(403, errors::kForbidden, "Action réservée aux administrateurs de la communauté.");
    }
}

Reply pendingOrgs(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    requireCommunityAdmin(core, communityId, call.me().userId);
    return Reply::json(protocol::listToJson(core.communities().pendingOrgs(communityId)));
}

Reply createGroup(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    core.requireCommunity(communityId);
    // Belonging to the community is enough to create a group; admin rights are not asked for.
    if (!core.belongsToCommunity(communityId, call.me().userId)) {
        fail(403, errors::kForbidden, "Tu ne fais pas partie de cette communauté.");
    }
    const std::string name = requireName(call, bodies::kGroupName, 2, 80,
                                         "Le nom du groupe doit faire au moins 2 caractères.");
    // The group and its audit event share one transaction, so neither is kept without the other.
    sql::Transaction transaction(core.db());
    const std::string groupId = core.createGroup(communityId, name, "groupe", call.me().userId);
    core.audit(call, {.action = "group_created", .groupId = groupId, .communityId = communityId});
    transaction.commit();
    core.hub().notifyUsers({call.me().userId}, "home");
    return Reply::json(protocol::CreatedGroup{groupId, name}.toJson(), 201);
}

// Community admins, and the "responsable" of a company of the community, invite companies.
Reply createOrgInvite(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    core.requireCommunity(communityId);
    const std::string& userId = call.me().userId;
    // The second lookup runs only for callers who are not admins.
    if (!core.isCommunityAdmin(communityId, userId) &&
        !core.communities().isResponsableIn(communityId, userId)) {
        fail(403, errors::kForbidden,
             "Seuls les administrateurs et les responsables d'entreprise peuvent inviter.");
    }
    const std::string code = newCode("ENT");
    // Computed once, so the expiry stored with the code and the one shown to the caller are the
    // same.
    const std::string expiresAt = core.inDays(kInviteLifetimeDays);
    sql::Transaction transaction(core.db());
    core.codes().addOrgInvite(code, communityId, userId, expiresAt);
    core.audit(call, {.action = "company_code_issued", .communityId = communityId});
    transaction.commit();
    return Reply::json(protocol::IssuedCode{code, expiresAt}.toJson(), 201);
}

Reply redeemOrgInvite(ServerCore& core, const Call& call) {
    const std::string code = normalizeCode(bodyString(call, bodies::kCode));
    const std::string orgName = requireName(
        call, bodies::kOrgName, 2, 80, "Le nom de l'entreprise doit faire au moins 2 caractères.");
    sql::Transaction transaction(core.db());
    // The company's id is made before the company exists, because redeeming the code takes it. A
    // failed redemption leaves before the commit.
    const std::string orgId = newId("org");
    const auto invite = core.codes().redeemOrgInvite(code, orgId, core.now());
    if (!invite) {
        fail(404, errors::kInvalidCode, "Code d'entreprise invalide, expiré ou déjà utilisé.");
    }
    // The inviter's name is copied as text into the request; it is empty when that account has no
    // display name to give.
    const std::string invitedBy = core.accounts().displayName(invite->createdBy).value_or("");
    core.communities().createOrg(
        {orgId, invite->communityId, orgName, call.me().userId, invitedBy, core.now()});
    transaction.commit();

    // A community without an admin is accepted: the request is stored and this notice is skipped.
    if (const auto admin = core.communities().adminOf(invite->communityId)) {
        core.hub().notifyUsers({*admin}, "home");
    }
    core.hub().notifyUsers({call.me().userId}, "home");
    // This "pending" is the status decideOrg requires before it accepts a decision.
    return Reply::json(protocol::OrgRequestSent{orgId, "pending"}.toJson(), 201);
}

Reply decideOrg(ServerCore& core, const Call& call) {
    const std::string& orgId = call.params[0];
    const auto org = core.communities().org(orgId);
    if (!org) {
        fail(404, errors::kNotFound, "Entreprise introuvable.");
    }
    // Both references point into org, which must stay alive and unchanged until the handler ends.
    const std::string& communityId = org->communityId;
    const std::string& requester = org->requesterUserId;
    // The community comes from the stored company, not from the request, so a caller cannot pick
    // one where they happen to be admin.
    requireCommunityAdmin(core, communityId, call.me().userId);
    const bool approve = bodyBool(call, bodies::kApprove);
    sql::Transaction transaction(core.db());
    // The status was read before the transaction, so it only filters out old decisions. If two
    // admins both read "pending", the result of decideOrg settles whose answer counts, and a false
    // one gives the 409.
    const bool decided = org->status == "pending" && core.communities().decideOrg(orgId, approve);
    if (!decided) {
        fail(409, errors::kAlreadyDecided, "Cette demande a déjà été traitée.");
    }
    // Runs in the same transaction as the decision, so a company is not left marked as approved
    // without the effects of its approval.
    if (approve) {
        core.approveOrg(orgId);
    }
    core.audit(call, {.action = approve ? "company_approved" : "company_refused",
                      .targetUserId = requester,
                      .orgId = orgId,
                      .communityId = communityId});
    transaction.commit();
    // Only an approval can change who is in the announcements group, so a refusal skips this. A
    // community may have no such group.
    if (approve) {
        if (const auto announcements = core.announcementsGroup(communityId)) {
            core.membersChanged(*announcements);
        }
    }
    core.hub().notifyUsers({requester, call.me().userId}, "home");
    return Reply::empty();
}

} // namespace

// SignedIn proves a session and nothing more; the rights in a community are checked inside each
// handler.
void addCommunityRoutes(Router& router, ServerCore& core) {
    router.add(routes::kPendingOrgs, Access::SignedIn,
               [&core](Call& c) { return pendingOrgs(core, c); });
    router.add(routes::kCreateGroup, Access::SignedIn,
               [&core](Call& c) { return createGroup(core, c); });
    router.add(routes::kOrgInvite, Access::SignedIn,
               [&core](Call& c) { return createOrgInvite(core, c); });
    router.add(routes::kRedeemOrgInvite, Access::SignedIn,
               [&core](Call& c) { return redeemOrgInvite(core, c); });
    router.add(routes::kDecideOrg, Access::SignedIn,
               [&core](Call& c) { return decideOrg(core, c); });
}

} // namespace tw::server
