// Machine facts sent with the device registration, and the installation identifier's shape.
#pragma once

#include <QCoroTask>
#include <QString>

namespace vostrel {

// The machine's identifier (MachineGuid on Windows, /etc/machine-id on Linux), or "".
QCoro::Task<QString> deviceId();
// The computer's host name.
QCoro::Task<QString> deviceModel();
// A human-readable version text of the running operating system.
QString osVersion();

// The installation identifier made from a time in microseconds since 1970: its hex digits, the
// same reversed, zeros, cut to 32 characters.
QString installIdFor(qint64 microsSinceEpoch);

}  // namespace vostrel
