// Invites: catching a friend's invite code before sign-in and claiming it after.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

namespace vostrel {

class Api;

// Reads the system clipboard's text; the UI supplies it, keeping this core free of GUI modules.
// Returns nullopt when the clipboard holds no text; may throw when it cannot be read.
using ClipboardText = std::function<std::optional<QString>()>;

// Asks the backend for a matching invite, else looks for "vr-invite:<code>" on the clipboard. Never fails.
QCoro::Task<> captureInvite(Api& api, ClipboardText clipboard);

// Claims the pending invite: the gift on success; nothing when none is pending or it failed.
QCoro::Task<std::optional<QJsonObject>> claimPendingInvite(Api& api);

}  // namespace vostrel
