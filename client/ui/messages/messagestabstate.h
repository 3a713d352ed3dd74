// What the messages tab shows of the home screen's inbox, and its taps: announcements, support threads.
#pragma once

#include "homescreenstate.h"
#include "screenstate.h"

#include <QJsonObject>
#include <QVariantList>
#include <functional>
#include <optional>

namespace vostrel {

// The last-message line of a support thread as its row shows it.
QString threadLastLine(const QJsonObject& thread);

class MessagesTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrel::HomeScreenState* home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QVariantList announcements READ announcements NOTIFY changed)
    Q_PROPERTY(QVariantList threads READ threads NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    using Inbox = std::function<std::optional<QJsonObject>()>;
    using Reload = std::function<QCoro::Task<>()>;

    // Made by the view; the inputs come with `home`.
    explicit MessagesTabState(QObject* parent = nullptr);
    // The inbox at hand (none before its first load) and the callback that loads it again.
    MessagesTabState(const Services& services, Inbox inbox, Reload reload);

    HomeScreenState* home() const { return home_; }
    void setHome(HomeScreenState* home);

    // Support messaging is available: only a false `enabled` turns it off.
    bool enabled() const;
    // In the order shown, pinned first: {id, title, body, pinned, read}.
    QVariantList announcements() const { return announcements_; }
    // In document order: {title, subtitle, unread, badge}.
    QVariantList threads() const { return threads_; }
    bool refreshing() const { return refreshing_ > 0; }

    // The inbox may have changed: rebuilds the rows when it did.
    void inboxChanged();

    // Marks the announcement shown at this place read, then reloads the inbox.
    QCoro::Task<> readAnnouncement(int index);
    Q_INVOKABLE void tapAnnouncement(int index) { detach(readAnnouncement(index), "announcement"); }
    // Opens the thread shown at this place; the inbox is reloaded when its screen closes.
    Q_INVOKABLE void openThread(int index);
    // Opens the support thread screen for a new thread.
    Q_INVOKABLE void writeToSupport();
    Q_INVOKABLE void pullRefresh();

Q_SIGNALS:
    void homeChanged();
    void changed();
    void refreshingChanged();

private:
    void rebuild();
    void openThreadScreen(std::optional<QJsonObject> thread);

    QPointer<HomeScreenState> home_;
    Services services_;
    Inbox inbox_;
    Reload reload_;
    std::optional<QJsonObject> shownInbox_;
    bool built_ = false;
    QVariantList announcements_;
    QVariantList threads_;
    QList<QJsonObject> threadMaps_;
    int refreshing_ = 0;
};

}  // namespace vostrel
