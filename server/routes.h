#pragma once

#include "server/router.h"
#include "server/server_core.h"

namespace tw::server {

// Each family of requests adds its routes; handlers run on the server's thread.
void addAccountRoutes(Router& router, ServerCore& core);
void addDeviceAndAdminRoutes(Router& router, ServerCore& core);
void addGroupRoutes(Router& router, ServerCore& core);
void addCommunityRoutes(Router& router, ServerCore& core);
void addPaymentRoutes(Router& router, ServerCore& core);
void addMessageRoutes(Router& router, ServerCore& core);
void addIceRoutes(Router& router, ServerCore& core);
void addHealthRoutes(Router& router, ServerCore& core);

// Payments left pending by a restart settle at their due time.
void resumePendingPayments(ServerCore& core);
// Deliveries older than their lifetime are dropped.
void purgeExpiredDeliveries(ServerCore& core);
// Audit events older than `audit-retention-days`.
void purgeExpiredAuditEvents(ServerCore& core);

} // namespace tw::server
