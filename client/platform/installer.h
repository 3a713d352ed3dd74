// Starting a downloaded app installer as a process that outlives the app.
#pragma once

#include <QString>

namespace vostrel {

// Windows: cmd /c start "" <file> /VERYSILENT /SUPPRESSMSGBOXES /NORESTART.
// Linux: the file itself, made executable for its owner, started detached.
// Returns an error text, or "" when the process was started.
QString startInstaller(const QString& file);

}  // namespace vostrel
