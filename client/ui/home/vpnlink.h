// What the home screen needs of the control service, behind an interface so tests can stand in for it.
#pragma once

#include "vpn.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace vostrel {

class VpnLink {
public:
    virtual ~VpnLink() = default;

    virtual QCoro::Task<VpnState> state() = 0;
    virtual QCoro::Task<VpnStats> stats() = 0;
    virtual QCoro::Task<QString> connect(QJsonObject bundle, QMap<QString, QString> report,
                                         std::chrono::milliseconds perTry) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    // The start-up autoconnect switch: reading never fails (false when the service is unreachable),
    // switching passes the failure on.
    virtual QCoro::Task<bool> autoconnect() = 0;
    virtual QCoro::Task<> setAutoconnect(bool on) = 0;
    // The state stream: onChange gets every state that differs from the one before, until the
    // returned listener is destroyed (that cancels the polling at once).
    virtual std::unique_ptr<QObject> listen(std::function<void(VpnState)> onChange) = 0;

    // The real control service on 127.0.0.1:47820 (or options.origin).
    static std::shared_ptr<VpnLink> service(Vpn::Options options = {});
};

}  // namespace vostrel
