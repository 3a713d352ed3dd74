// The control service behind the home screen's interface; the state stream is a cancellable poll.
#include "vpnlink.h"

#include <QPointer>
#include <QTimer>
#include <optional>

namespace vostrel {

namespace {

// Polls the service's state every interval, one call at a time, and reports changes. Unlike the
// core's generator it can be dropped while a call is pending: the late answer is then ignored.
class StatePoller : public QObject {
public:
    StatePoller(std::shared_ptr<Vpn> vpn, std::chrono::milliseconds every, std::function<void(VpnState)> onChange)
        : vpn_(std::move(vpn)), onChange_(std::move(onChange)) {
        timer_.setSingleShot(true);
        timer_.setInterval(every);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(this, vpn_); });
        timer_.start();
    }

private:
    static QCoro::Task<> poll(QPointer<StatePoller> self, std::shared_ptr<Vpn> vpn) {
        const VpnState state = co_await vpn->state();
        if (!self)
            co_return;
        if (state != self->last_) {
            self->last_ = state;
            self->onChange_(state);
        }
        if (self)
            self->timer_.start();
    }

    std::shared_ptr<Vpn> vpn_;
    std::function<void(VpnState)> onChange_;
    std::optional<VpnState> last_;
    QTimer timer_;
};

// Every call keeps the client alive until it has ended, whoever drops the link meanwhile.
class ServiceLink : public VpnLink {
public:
    explicit ServiceLink(Vpn::Options options) : every_(options.pollInterval), vpn_(std::make_shared<Vpn>(std::move(options))) {}

    QCoro::Task<VpnState> state() override { return stateOf(vpn_); }
    QCoro::Task<VpnStats> stats() override { return statsOf(vpn_); }
    QCoro::Task<QString> connect(QJsonObject bundle, QMap<QString, QString> report, std::chrono::milliseconds perTry) override {
        return connectOf(vpn_, std::move(bundle), std::move(report), perTry);
    }
    QCoro::Task<> disconnect() override { return disconnectOf(vpn_); }
    QCoro::Task<bool> autoconnect() override { return autoconnectOf(vpn_); }
    QCoro::Task<> setAutoconnect(bool on) override { return setAutoconnectOf(vpn_, on); }
    std::unique_ptr<QObject> listen(std::function<void(VpnState)> onChange) override {
        return std::make_unique<StatePoller>(vpn_, every_, std::move(onChange));
    }

private:
    static QCoro::Task<VpnState> stateOf(std::shared_ptr<Vpn> vpn) { co_return co_await vpn->state(); }
    static QCoro::Task<VpnStats> statsOf(std::shared_ptr<Vpn> vpn) { co_return co_await vpn->stats(); }
    static QCoro::Task<QString> connectOf(std::shared_ptr<Vpn> vpn, QJsonObject bundle, QMap<QString, QString> report,
                                          std::chrono::milliseconds perTry) {
        co_return co_await vpn->connect(std::move(bundle), std::move(report), perTry);
    }
    static QCoro::Task<> disconnectOf(std::shared_ptr<Vpn> vpn) { co_await vpn->disconnect(); }
    static QCoro::Task<bool> autoconnectOf(std::shared_ptr<Vpn> vpn) { co_return co_await vpn->autoconnect(); }
    static QCoro::Task<> setAutoconnectOf(std::shared_ptr<Vpn> vpn, bool on) { co_await vpn->setAutoconnect(on); }

    std::chrono::milliseconds every_;
    std::shared_ptr<Vpn> vpn_;
};

}  // namespace

std::shared_ptr<VpnLink> VpnLink::service(Vpn::Options options) { return std::make_shared<ServiceLink>(std::move(options)); }

}  // namespace vostrel
