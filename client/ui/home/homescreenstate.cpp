// State of the home screen: keys and subscriptions with offline copies, the service's state and
// counters, the inbox, the hello exchange, the connect toggle, and what the connection tab shows.
#include "homescreenstate.h"

#include "api.h"
#include "device.h"
#include "format.h"
#include "invite.h"
#include "tray.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QtDebug>
#include <cmath>

namespace vostrel {

namespace {

using namespace std::chrono_literals;

// Failure shown when fetching the bundle fails with the code gift_other_device and the error
// carries no message; a non-empty server message is shown instead.
const QString kGiftOtherDevice = QStringLiteral("Подарок активирован на другом устройстве.");
// Failure shown when neither a fresh bundle nor a cached one exists for the chosen key, so the
// attempt has nothing to connect with.
const QString kNoSavedSettings =
    QStringLiteral("Нет связи с сервером, а сохранённых настроек на устройстве пока нет. Проверьте интернет.");
// Set as updateError_ when the download or the installer start throws; progress_ is cleared at the
// same moment so the bar gives way to this text.
const QString kUpdateFailed = QStringLiteral("Не удалось обновить. Попробуйте позже.");
// Failure shown after vpn->connect throws; a successful connect passes an empty string to stop, so
// status_ stays as toggle cleared it.
const QString kConnectFailed = QStringLiteral("Не удалось подключиться. Проверьте интернет и попробуйте ещё раз.");

// A flag member counts only when it is the boolean true.
bool flag(const QJsonObject& record, const QString& name) { return record.value(name) == QJsonValue(true); }

// Reads a member through jsonText, so every string read of a record here goes through the same
// conversion, missing members included.
QString text(const QJsonObject& record, const QString& name) { return jsonText(record.value(name)); }

// Gives nullopt only for an empty array; a first element without key_id still yields whatever
// jsonText makes of an undefined value.
std::optional<QString> firstKeyId(const QJsonArray& keys) {
    if (keys.isEmpty())
        return std::nullopt;
    return text(keys.first().toObject(), QStringLiteral("key_id"));
}

// Linear scan that stops at the first match, so duplicate ids do no harm; load uses it to keep the
// user's choice across refreshes.
bool hasKey(const QJsonArray& keys, const QString& keyId) {
    for (const QJsonValue& key : keys)
        if (text(key.toObject(), QStringLiteral("key_id")) == keyId)
            return true;
    return false;
}

// The subscription a key belongs to: the first whose id equals the key's subscription_id.
std::optional<QJsonObject> subscriptionOf(const QJsonArray& subs, const QJsonObject& key) {
    // Matching is QJsonValue equality, so the types must agree: a key with subscription_id 7 does
    // not find a subscription whose id is the string "7".
    const QJsonValue wanted = key.value(QStringLiteral("subscription_id"));
    if (wanted.isUndefined())
        return std::nullopt;
    for (const QJsonValue& sub : subs)
        if (sub.toObject().value(QStringLiteral("id")) == wanted)
            return sub.toObject();
    return std::nullopt;
}

}  // namespace

// options_ is completed before start runs, because start reads both the link and the tray.
HomeScreenState::HomeScreenState(const Services& services, std::function<void()> onSignedOut, HomeOptions options)
    : ScreenState(services), onSignedOut_(std::move(onSignedOut)), options_(std::move(options)) {
    // A null link is replaced here, so every later use of options_.vpn dereferences it without a
    // check.
    if (!options_.vpn)
        options_.vpn = VpnLink::service();
    tray_ = options_.tray ? options_.tray : &AppTray::instance();
    start();
}

HomeScreenState::~HomeScreenState() = default;

// The first load is detached, so the three repeating timers start at once instead of after the
// server has answered.
void HomeScreenState::start() {
    reload();

    inboxTimer_.setInterval(options_.inboxEvery);
    // Each tick starts a fresh detached task; a call slower than the interval can overlap the next
    // one.
    connect(&inboxTimer_, &QTimer::timeout, this, [this] { detach(loadInbox(), "inbox"); });
    inboxTimer_.start();
    statsTimer_.setInterval(options_.statsEvery);
    connect(&statsTimer_, &QTimer::timeout, this, [this] { detach(refreshStats(), "stats"); });
    statsTimer_.start();
    updateTimer_.setInterval(options_.updateEvery);
    connect(&updateTimer_, &QTimer::timeout, this, [this] { detach(checkUpdate(), "update check"); });
    updateTimer_.start();

    // The tray keeps the last home screen's toggle; once that screen is gone the entry does nothing.
    QPointer self(this);
    // The action captures a QPointer rather than this, because the tray can outlive the screen
    // that installed it.
    tray_->setToggleAction([self] {
        if (alive(self))
            self->tapConnect();
    });

    std::shared_ptr<VpnLink> vpn = options_.vpn;
    try {
        // The returned object owns the stream; holding it in changes_ lets dispose end the polling
        // by resetting it.
        changes_ = vpn->listen([this](VpnState state) { onStateChange(state); });
        // The stream reports only later changes, so the current state is fetched once here; the
        // coroutine takes self and a copy of the link by value so neither depends on this after
        // the wait.
        detach([](QPointer<HomeScreenState> self, std::shared_ptr<VpnLink> vpn) -> QCoro::Task<> {
            const VpnState state = co_await vpn->state();
            if (alive(self)) {
                self->state_ = state;
                Q_EMIT self->changed();
            }
        }(self, vpn), "vpn state");
    } catch (const std::exception& e) {
        // Only a throw while setting up the stream lands here; state_ then keeps its initial
        // value.
        qInfo("home: the service's state is not followed: %s", e.what());
    }
}

// Tasks already started are not cancelled; each one checks alive(self) before touching members
// again.
void HomeScreenState::dispose() {
    inboxTimer_.stop();
    statsTimer_.stop();
    updateTimer_.stop();
    retryTimer_.reset();
    changes_.reset();
}

void HomeScreenState::onStateChange(VpnState state) {
    // While the screen is not shown, changes are dropped entirely, state_ included.
    if (!shown())
        return;
    state_ = state;
    // Reaching on clears the previous attempt's failure text.
    if (state == VpnState::on)
        status_.clear();
    Q_EMIT changed();
    detach(tray_->update(state == VpnState::on), "tray");
    detach(refreshStats(), "stats");
}

QCoro::Task<> HomeScreenState::load() {
    QPointer self(this);
    Api& api = this->api();
    // On every way out, failures of any kind included, the first load is over.
    struct Loaded {
        QPointer<HomeScreenState> self;
        ~Loaded() {
            if (alive(self) && self->loading_) {
                self->loading_ = false;
                Q_EMIT self->changed();
            }
        }
    } loaded{self};

    try {
        // The two calls run one after the other: keys are asked for only after subscriptions
        // arrive, and either failing lands in the same handler.
        const QJsonArray subs = co_await api.subscriptions();
        const QJsonArray keys = co_await api.keys();
        if (!alive(self))
            co_return;
        // Success drops the retry timer; destroying it stops the repeated reloads.
        retryTimer_.reset();
        detach(loadInbox(), "inbox");
        subs_ = subs;
        keys_ = keys;
        offline_ = false;
        // The chosen key survives if it is still listed, otherwise the first key is taken.
        // Example: keyId "b" with keys [a, c] becomes "a"; no keys gives nullopt.
        if (!keyId_ || !hasKey(keys_, *keyId_))
            keyId_ = firstKeyId(keys_);
        loading_ = false;
        Q_EMIT changed();
        detach(checkUpdate(), "update check");
        // hello_ is created once per screen, so later successful loads never start the exchange
        // again.
        if (!hello_) {
            hello_ = std::make_shared<PendingHello>();
            detach(runHello(hello_), "hello");
        }
    } catch (const ApiError& e) {
        if (!alive(self))
            co_return;
        // An unauthorized answer gets no offline fallback: the screen hands control back through
        // the sign-out callback.
        if (e.code() == u"unauthorized") {
            loading_ = false;
            Q_EMIT changed();
            onSignedOut_();
            co_return;
        }
        offline_ = true;
        // Cached lists are used only when nothing was loaded before, so a failed refresh keeps the
        // fresher lists already in memory.
        if (keys_.isEmpty()) {
            subs_ = api.cachedList(QStringLiteral("subscriptions"));
            keys_ = api.cachedList(QStringLiteral("keys"));
            if (!keyId_)
                keyId_ = firstKeyId(keys_);
        }
        loading_ = false;
        Q_EMIT changed();
        // At most one retry timer exists; it repeats every retryEvery until a successful load
        // resets it.
        if (!retryTimer_)
            startRetry();
    }
}

void HomeScreenState::pullRefresh() {
    // A counter rather than a flag, so overlapping pulls keep the indicator until the last of them
    // ends.
    ++refreshing_;
    Q_EMIT changed();
    detach([](QPointer<HomeScreenState> self) -> QCoro::Task<> {
        struct Done {
            QPointer<HomeScreenState> self;
            ~Done() {
                if (self) {
                    --self->refreshing_;
                    Q_EMIT self->changed();
                }
            }
        } done{self};
        co_await self->load();
    }(this), "load");
}

// The timer is not single-shot: reload is called on each interval until load succeeds.
void HomeScreenState::startRetry() {
    retryTimer_ = std::make_unique<QTimer>();
    retryTimer_->setInterval(options_.retryEvery);
    connect(retryTimer_.get(), &QTimer::timeout, this, [this] { reload(); });
    retryTimer_->start();
}

QCoro::Task<> HomeScreenState::runHello(std::shared_ptr<PendingHello> pending) {
    QPointer self(this);
    Api& api = this->api();
    try {
        const QString model = co_await deviceModel();
        const QString os = osVersion();
        // The key is read after the first wait, and only if the screen still exists; otherwise an
        // empty key is sent.
        const QString key = alive(self) ? self->keyId_.value_or(QString()) : QString();
        const QString device = co_await deviceId();
        const QJsonObject extra;
        const QJsonObject answer = co_await api.hello(device, extra, key, model, os);
        const QJsonValue gift = answer.value(QStringLiteral("gift"));
        // The gift from the hello answer is taken only when it is an object.
        if (alive(self) && gift.isObject()) {
            gift_ = gift.toObject();
            Q_EMIT changed();
        }
        // A claimed pending invite replaces any gift that came with the hello answer.
        const std::optional<QJsonObject> claimed = co_await claimPendingInvite(api);
        if (alive(self) && claimed) {
            gift_ = *claimed;
            Q_EMIT changed();
        }
    } catch (const std::exception& e) {
        qInfo("home: hello failed: %s", e.what());
    }
    // Reached after success and after any caught exception, so the toggle's wait on this hello
    // always ends.
    pending->finish();
}

QCoro::Task<> HomeScreenState::loadInbox() {
    QPointer self(this);
    try {
        const QJsonObject inbox = co_await api().inbox();
        if (alive(self)) {
            inbox_ = inbox;
            Q_EMIT changed();
        }
    } catch (const std::exception& e) {
        // On failure inbox_ keeps its previous value.
        qInfo("home: inbox not loaded: %s", e.what());
    }
}

QCoro::Task<> HomeScreenState::refreshStats() {
    // Counters are fetched only while on and not busy; otherwise they are reset once, and the
    // condition keeps the two-second tick from emitting changed when they are already empty.
    if (state_ == VpnState::on && !busy_) {
        QPointer self(this);
        std::shared_ptr<VpnLink> vpn = options_.vpn;
        const VpnStats stats = co_await vpn->stats();
        if (alive(self)) {
            stats_ = stats;
            Q_EMIT changed();
        }
    } else if (stats_.since || stats_.rx != 0) {
        stats_ = VpnStats{};
        Q_EMIT changed();
    }
}

std::chrono::milliseconds HomeScreenState::perEndpoint() const {
    // A value that is no whole number of seconds above zero cannot be meant: the usual time then.
    const QJsonValue seconds = api().config().value(QStringLiteral("endpoint_try_seconds"));
    // Worked cases: 30 gives 30 s; 2.5, 0, 7200 or the string "30" give the usual 12 s.
    if (seconds.isDouble() && std::trunc(seconds.toDouble()) == seconds.toDouble() && seconds.toDouble() >= 1 &&
        seconds.toDouble() <= 3600)
        return std::chrono::seconds(static_cast<qint64>(seconds.toDouble()));
    return 12s;
}

QCoro::Task<> HomeScreenState::toggle() {
    // Without a chosen key the toggle does nothing.
    if (!keyId_)
        co_return;
    QPointer self(this);
    Api& api = this->api();
    std::shared_ptr<VpnLink> vpn = options_.vpn;
    // On or connecting means the tap disconnects; a failed disconnect is only logged and busy_ is
    // not touched.
    if (state_ == VpnState::on || state_ == VpnState::connecting) {
        try {
            co_await vpn->disconnect();
        } catch (const std::exception& e) {
            qInfo("home: disconnect failed: %s", e.what());
        }
        co_return;
    }

    // The id is copied before any wait, so picking another key during the attempt does not change
    // it.
    const QString keyId = *keyId_;
    status_.clear();
    busy_ = true;
    Q_EMIT changed();
    // Whatever ends the attempt, the screen must not stay busy.
    const auto stop = [&self](const QString& failure) {
        if (!alive(self))
            return;
        self->busy_ = false;
        if (!failure.isEmpty())
            self->status_ = failure;
        Q_EMIT self->changed();
    };

    std::optional<QJsonObject> bundle;
    try {
        bundle = co_await api.bundle(keyId);
    } catch (const ApiError& e) {
        if (e.code() == u"gift_other_device") {
            stop(e.message().isEmpty() ? kGiftOtherDevice : e.message());
            co_return;
        }
        // Any other API error falls back to the cached bundle for this key, which may also be
        // absent.
        bundle = api.cachedBundle(keyId);
    } catch (...) {
        stop(QString());
        // Errors that are not ApiError clear busy and propagate to detach.
        throw;
    }
    if (!bundle) {
        stop(kNoSavedSettings);
        co_return;
    }

    std::shared_ptr<PendingHello> hello = alive(self) ? self->hello_ : nullptr;
    // The wait happens only while no device secret exists and the hello is still running, and
    // lasts at most helloWait before the attempt goes on regardless.
    if (api.deviceSecret().isEmpty() && hello && !hello->done())
        co_await qCoro(hello.get(), &PendingHello::finished, options_.helloWait);

    // perEndpoint is read through self, with 12 s when the screen is gone.
    const std::chrono::milliseconds perTry = alive(self) ? self->perEndpoint() : 12s;
    const QMap<QString, QString> report = api.sessionReport(keyId);
    bool connected = false;
    try {
        co_await vpn->connect(*bundle, report, perTry);
        connected = true;
    } catch (const std::exception& e) {
        qInfo("home: connect failed: %s", e.what());
    }
    // Counted only after a successful connect, without holding up the rest of the attempt.
    if (connected)
        detach(countGoodConnection(self, api), "connection count");
    stop(connected ? QString() : kConnectFailed);
    // Fetches counters right away instead of waiting for the next statsTimer_ tick.
    if (alive(self))
        co_await self->refreshStats();
}

QCoro::Task<> HomeScreenState::countGoodConnection(QPointer<HomeScreenState> self, Api& api) {
    Store& store = api.store();
    // The stored count is raised before the alive check, so a good connection counts even if the
    // screen is gone.
    const int count = store.value(QStringLiteral("ok_connects")).toInt() + 1;
    co_await store.set(QStringLiteral("ok_connects"), QString::number(count));
    if (!alive(self))
        co_return;
    bool paid = false;
    for (const QJsonValue& value : std::as_const(self->subs_)) {
        const QJsonObject sub = value.toObject();
        // Paid means at least one subscription that is not app_only and whose status is active.
        paid |= !flag(sub, QStringLiteral("app_only")) && text(sub, QStringLiteral("status")) == u"active";
    }
    const bool closed = store.value(QStringLiteral("invite_card_closed")) == u"true";
    // Example: a third good connection, one active paid subscription and the card never closed
    // shows the card.
    self->showInviteCard_ = count >= 3 && paid && !closed;
    Q_EMIT self->changed();
}

QCoro::Task<> HomeScreenState::enterInviteCode(QString code) {
    // Whitespace is trimmed, and a blank code is ignored without any request.
    code = code.trimmed();
    if (code.isEmpty())
        co_return;
    QPointer self(this);
    try {
        const QJsonObject gift = co_await api().claimInvite(code);
        if (alive(self)) {
            gift_ = gift;
            Q_EMIT changed();
        }
    } catch (const ApiError& e) {
        // Only API errors become a notice, and only when a navigator exists; other exceptions
        // propagate to the caller.
        if (alive(self) && navigator())
            navigator()->notice(e.message().isEmpty() ? QStringLiteral("Код не подошёл") : e.message(),
                                services().noticeMs);
    }
}

QCoro::Task<> HomeScreenState::checkUpdate() {
    QPointer self(this);
    Api& api = this->api();
    try {
        // A failed refresh does not stop the check; the stored configuration is used.
        co_await api.refreshConfig();
    } catch (const std::exception& e) {
        qInfo("home: configuration not refreshed, the stored one is used: %s", e.what());
    }
    const QStringList platforms = co_await releaseKeys();
    if (!alive(self))
        co_return;
    // Overwritten with each check's result, so a check that finds no newer release hides the
    // banner.
    release_ = Release::newerThanUsAny(api.config(), platforms);
    Q_EMIT changed();
}

QCoro::Task<QString> HomeScreenState::checkUpdateNow() {
    QPointer self(this);
    co_await checkUpdate();
    if (!alive(self) || !self->release_)
        co_return QStringLiteral("У вас последняя версия");
    // A newer release also switches to the connection tab, where the banner is shown.
    setTabIndex(0);
    co_return QStringLiteral("Есть новая версия ") + self->release_->version;
}

QCoro::Task<> HomeScreenState::installUpdate() {
    // progress_ doubles as the in-progress flag; a tap during a download is ignored, and 0.0
    // counts as started.
    if (!release_ || progress_)
        co_return;
    QPointer self(this);
    progress_ = 0.0;
    updateError_.clear();
    Q_EMIT changed();
    const Release release = *release_;
    // Copies of the optional hooks; when empty, Updater's own download and install are used.
    auto download = options_.download;
    auto install = options_.install;
    // Progress reports arriving after the screen is gone are dropped.
    const auto onProgress = [self](double fraction) {
        if (alive(self)) {
            self->progress_ = fraction;
            Q_EMIT self->changed();
        }
    };
    bool failed = false;
    try {
        QCoro::Task<QString> downloading =
            download ? download(release, onProgress) : Updater::download(release, onProgress);
        const QString file = co_await std::move(downloading);
        if (install)
            install(file);
        else
            Updater::install(file);
    } catch (const std::exception& e) {
        qInfo("home: update failed: %s", e.what());
        failed = true;
    }
    if (!alive(self))
        co_return;
    // After a successful start the app is on its way out: the bar stays until it has gone.
    if (!failed)
        co_return;
    progress_.reset();
    updateError_ = kUpdateFailed;
    Q_EMIT changed();
}

QString HomeScreenState::updateTitle() const {
    if (!release_)
        return {};
    // A required release gets the warning title instead of the version line.
    if (release_->required)
        return QStringLiteral("Эта версия устарела — обновите приложение, чтобы подключение работало");
    return QStringLiteral("Доступна новая версия ") + release_->version;
}

void HomeScreenState::setTabIndex(int index) {
    tabIndex_ = index;
    Q_EMIT changed();
}

void HomeScreenState::selectKey(int index) {
    // Ignored while on or connecting, and for indices outside the key list.
    if (!pickerEnabled() || index < 0 || index >= keys_.size())
        return;
    keyId_ = text(keys_.at(index).toObject(), QStringLiteral("key_id"));
    Q_EMIT changed();
}

// The first key whose key_id equals keyId_, or nullopt when none matches.
std::optional<QJsonObject> HomeScreenState::key() const {
    if (!keyId_)
        return std::nullopt;
    for (const QJsonValue& key : keys_)
        if (text(key.toObject(), QStringLiteral("key_id")) == *keyId_)
            return key.toObject();
    return std::nullopt;
}

std::optional<QJsonObject> HomeScreenState::sub() const {
    const std::optional<QJsonObject> k = key();
    return k ? subscriptionOf(subs_, *k) : std::nullopt;
}

int HomeScreenState::unread() const {
    if (!inbox_)
        return 0;
    // Thread counts are truncated toward zero and summed in 64 bits; each announcement not flagged
    // read adds one. Example: 2, 1.7 and one unread announcement give 4.
    qint64 count = 0;
    for (const QJsonValue& thread : inbox_->value(QStringLiteral("threads")).toArray()) {
        const QJsonValue unread = thread.toObject().value(QStringLiteral("unread"));
        if (unread.isDouble())
            count += static_cast<qint64>(std::trunc(unread.toDouble()));
    }
    for (const QJsonValue& announcement : inbox_->value(QStringLiteral("announcements")).toArray())
        count += flag(announcement.toObject(), QStringLiteral("read")) ? 0 : 1;
    // A negative total is clamped to 0 before narrowing to int.
    return static_cast<int>(std::max<qint64>(0, count));
}

QStringList HomeScreenState::nonDefaults() const {
    const std::optional<QJsonObject> k = key();
    if (!k)
        return {};
    QStringList labels;
    const QJsonValue mode = k->value(QStringLiteral("routing_mode"));
    // Missing and null both count as no routing mode given.
    const bool modeGiven = !mode.isUndefined() && !mode.isNull();
    // Limiting to chosen services suppresses the routing-mode label.
    if (flag(*k, QStringLiteral("scope_enabled")))
        labels << QStringLiteral("Только выбранные сервисы");
    else if (flag(*k, QStringLiteral("routing_mode_available")) && modeGiven && jsonText(mode) != u"smart")
        labels << QStringLiteral("Режим: ") + routingModeLabel(jsonText(mode));
    const QString exit = text(*k, QStringLiteral("exit_country"));
    // The exit label is skipped in all_rf mode; its text is the matching country's title, or the
    // code itself when exit_countries has no match.
    if (!exit.isEmpty() && jsonText(mode) != u"all_rf") {
        QString title = exit;
        for (const QJsonValue& country : k->value(QStringLiteral("exit_countries")).toArray()) {
            if (text(country.toObject(), QStringLiteral("code")) == exit) {
                title = text(country.toObject(), QStringLiteral("title"));
                break;
            }
        }
        labels << QStringLiteral("Выход: ") + title;
    }
    if (text(*k, QStringLiteral("protocol")) == u"awg")
        labels << QStringLiteral("AmneziaWG");
    // Shown when the key offers the YouTube option but its traffic does not go through the node.
    if (flag(*k, QStringLiteral("youtube_available")) && !flag(*k, QStringLiteral("youtube_via_node")))
        labels << QStringLiteral("YouTube напрямую");
    return labels;
}

QString HomeScreenState::statusTitle() const {
    // On is checked before connecting, and both already account for busy_.
    if (on())
        return QStringLiteral("Подключено");
    if (connecting())
        return QStringLiteral("Подключаемся…");
    return QStringLiteral("Не подключено");
}

QString HomeScreenState::failureText() const { return on() ? QString() : status_; }

QString HomeScreenState::hint() const {
    // No hint while a failure is shown or the service is on.
    if (!failureText().isEmpty() || on())
        return {};
    if (connecting())
        return QStringLiteral("Это займёт несколько секунд");
    return QStringLiteral("Нажмите, чтобы подключиться");
}

QString HomeScreenState::routeLine() const {
    // Empty unless on with no failure showing.
    if (!on() || !failureText().isEmpty())
        return {};
    QStringList parts;
    if (stats_.since)
        parts << durationRu(std::chrono::milliseconds(stats_.since->msecsTo(QDateTime::currentDateTime())));
    // Only the first space-separated word decides the route text: "backup 2" counts as backup, any
    // other word adds nothing.
    const QString word = stats_.via.section(u' ', 0, 0);
    if (word == u"backup")
        parts << QStringLiteral("через запасной адрес");
    else if (word == u"ip")
        parts << QStringLiteral("через прямой адрес сервера");
    // Drops an empty duration text so the separator never frames an empty part.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

bool HomeScreenState::trafficShown() const { return on() && (stats_.rx > 0 || stats_.tx > 0); }
QString HomeScreenState::rxText() const { return QStringLiteral("↓ ") + bytesRu(stats_.rx); }
QString HomeScreenState::txText() const { return QStringLiteral("↑ ") + bytesRu(stats_.tx); }
// Non-default labels appear only while connected.
QStringList HomeScreenState::labels() const { return on() ? nonDefaults() : QStringList(); }

QString HomeScreenState::emptyTitle() const {
    return offline_ ? QStringLiteral("Нет связи с сервером") : QStringLiteral("Подписки пока нет");
}

QString HomeScreenState::emptyText() const {
    return offline_ ? QStringLiteral("Проверьте интернет. Пробуем снова…")
                    : QStringLiteral("Оформите подписку — ключ для подключения появится здесь.");
}

bool HomeScreenState::inviteCodeOffered() const {
    // Offered while online, either with no gift yet or with a gift whose state is none.
    return !offline_ && (!gift_ || text(*gift_, QStringLiteral("state")) == u"none");
}

QStringList HomeScreenState::keyNames() const {
    QStringList names;
    for (const QJsonValue& value : keys_) {
        const QJsonObject k = value.toObject();
        const std::optional<QJsonObject> s = subscriptionOf(subs_, k);
        const QString title = s ? text(*s, QStringLiteral("title")) : QString();
        if (!title.isEmpty()) {
            names << title;
            continue;
        }
        // The name falls back from the subscription's title to its display_id when that member
        // exists, then to the key's key_number. Example: no title, display_id 12 gives the word
        // for subscription followed by 12.
        const QString number = s && s->contains(QStringLiteral("display_id")) ? text(*s, QStringLiteral("display_id"))
                                                                               : text(k, QStringLiteral("key_number"));
        names << QStringLiteral("Подписка ") + number;
    }
    return names;
}

int HomeScreenState::keyIndex() const {
    // -1 when no key is chosen or the chosen id is no longer in the list.
    if (!keyId_)
        return -1;
    for (qsizetype i = 0; i < keys_.size(); ++i)
        if (text(keys_.at(i).toObject(), QStringLiteral("key_id")) == *keyId_)
            return static_cast<int>(i);
    return -1;
}

}  // namespace vostrel
