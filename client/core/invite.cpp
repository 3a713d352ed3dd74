// Invites: catching a friend's invite code before sign-in and claiming it after.
#include "invite.h"

#include "api.h"

namespace vostrel {

namespace {
const QString kPendingInvite = QStringLiteral("pending_invite");
const QString kPrefix = QStringLiteral("vr-invite:");
}  // namespace

QString Api::pendingInvite() const { return store_->value(kPendingInvite); }

QCoro::Task<> Api::setPendingInvite(QString code) {
    if (code.isEmpty())
        co_await store_->remove(kPendingInvite);
    else
        co_await store_->set(kPendingInvite, code);
}

QCoro::Task<> captureInvite(Api& api, ClipboardText clipboard) {
    if (api.signedIn() || !api.pendingInvite().isEmpty())
        co_return;
    try {
        const QString code = co_await api.inviteMatch();
        if (!code.isEmpty()) {
            co_await api.setPendingInvite(code);
            co_return;
        }
    } catch (...) {
        // No match from the backend: the clipboard is the other place an invite can come from.
    }
    try {
        const std::optional<QString> text = clipboard ? clipboard() : std::nullopt;
        if (!text)
            co_return;
        const QString trimmed = text->trimmed();
        if (trimmed.startsWith(kPrefix) && trimmed.size() < 80)
            co_await api.setPendingInvite(trimmed.mid(kPrefix.size()));
    } catch (...) {
        // Capture is best effort: an unreadable clipboard or a failed write just means no invite.
    }
}

QCoro::Task<std::optional<QJsonObject>> claimPendingInvite(Api& api) {
    const QString code = api.pendingInvite();
    if (code.isEmpty())
        co_return std::nullopt;
    try {
        QJsonObject gift = co_await api.claimInvite(code);
        co_await api.setPendingInvite(QString());
        co_return gift;
    } catch (const ApiError& e) {
        if (e.code() != u"network")
            api.setPendingInvite(QString());
    }
    co_return std::nullopt;
}

}  // namespace vostrel
