// The last working connection request and the two loops that bring it back without the app:
// autoconnect at start-up and the watchdog.
#pragma once

#include "bundle.h"
#include "manager.h"
#include "oneshot.h"

namespace vr {

// Writes "last.json" (0600, then restricted to the system); failures are ignored.
void writeLast(const lastTunnel& req);

// The stored request, or a failure when it cannot be read, decoded, or has no endpoints.
Result<lastTunnel> readLast();

// Runs once at service start: reconnects after an update or when autoconnect is on.
void autoconnect(manager& m, const OneShot& quit);

// Checks a wanted tunnel every tick and rebuilds it at the third failed check in a row.
void watchdog(manager& m, const OneShot& quit);

}  // namespace vr
