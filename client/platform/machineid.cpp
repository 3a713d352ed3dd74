// The machine's own identifier: the Windows installation's MachineGuid, or /etc/machine-id on Linux.
#include "machineid.h"

#include <QRegularExpression>

#ifdef _WIN32
#include <QCoroProcess>
#include <QProcess>
#else
#include <QFile>
#endif

namespace vostrel {

QString machineGuidFromRegOutput(const QString& output) {
    // Captures the first run of non-space characters after the REG_SZ type name; output without
    // such a line yields an empty string.
    static const QRegularExpression re(QStringLiteral(R"(MachineGuid\s+REG_SZ\s+(\S+))"));
    const QRegularExpressionMatch match = re.match(output);
    return match.hasMatch() ? match.captured(1) : QString();
}

#ifdef _WIN32

QCoro::Task<QString> machineId() {
    QProcess reg;
    reg.setProgram(QStringLiteral("reg"));
    reg.setArguments({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                      QStringLiteral("/v"), QStringLiteral("MachineGuid")});
    auto coro = qCoro(reg);
    // A reg that cannot start or does not finish gives an empty string instead of an error.
    if (!co_await coro.start() || !co_await coro.waitForFinished())
        co_return QString();
    // Console output is in the local 8-bit encoding, not UTF-8.
    co_return machineGuidFromRegOutput(QString::fromLocal8Bit(reg.readAllStandardOutput()));
}

#else

QCoro::Task<QString> machineId() {
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly))
        co_return QString();
    // The file ends with a newline, which trimming removes.
    co_return QString::fromUtf8(file.readAll()).trimmed();
}

#endif

}  // namespace vostrel
