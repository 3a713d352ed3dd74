// The machine's own identifier: the Windows installation's MachineGuid, or /etc/machine-id on Linux.
#pragma once

#include <QCoroTask>
#include <QString>

namespace vostrel {

// "" when it cannot be had; never fails.
QCoro::Task<QString> machineId();

// The MachineGuid out of the output of `reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid`.
QString machineGuidFromRegOutput(const QString& output);

}  // namespace vostrel
