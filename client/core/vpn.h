// The app's client of the control service's local API: state, traffic, connect, disconnect, autoconnect.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace vostrel {

enum class VpnState { off, connecting, on, error };

struct VpnStats {
    qint64 rx = 0;
    qint64 tx = 0;
    std::optional<QDateTime> since;  // local time
    QString via;

    // Throws VpnError when a member has the wrong type.
    static VpnStats from(const QJsonObject& answer);
};

// A failed call to the control service; message is the service's own text where it gave one.
class VpnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything goes through the control service; the token file is read afresh for every call.
class Vpn {
public:
    struct Options {
        QString origin = QStringLiteral("http://127.0.0.1:47820");
        std::chrono::milliseconds pollInterval{2000};
        std::chrono::milliseconds callTimeout{10000};
    };

    Vpn() : Vpn(Options{}) {}
    explicit Vpn(Options options) : options_(std::move(options)) {}

    QCoro::Task<VpnState> state();
    // Polls state every interval (the first poll one interval after listening starts), one call at
    // a time, and yields each state that differs from the one yielded before.
    QCoro::AsyncGenerator<VpnState> changes();
    QCoro::Task<VpnStats> stats();
    // Returns the endpoint in use ("via"); the limit is endpoints × perTry + 30 s.
    QCoro::Task<QString> connect(QJsonObject bundle, QMap<QString, QString> report, std::chrono::milliseconds perTry);
    QCoro::Task<> disconnect();
    QCoro::Task<bool> autoconnect();
    QCoro::Task<> setAutoconnect(bool on);

    // The data folder's token file: $ProgramData/Vostrel/token (C:\ProgramData or /var/lib by default).
    static QString tokenPath();
    // The time limit connect uses for a bundle.
    static std::chrono::milliseconds connectLimit(const QJsonObject& bundle, std::chrono::milliseconds perTry);

private:
    // body "" = none; timeout 0 = the usual call limit.
    QCoro::Task<QJsonObject> call(QString method, QString path, QByteArray body = QByteArray(),
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    Options options_;
};

}  // namespace vostrel
