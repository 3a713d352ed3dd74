// Starting a downloaded app installer as a process that outlives the app.
#include "installer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace vostrel {

QString startInstaller(const QString& file) {
    QProcess process;
#ifdef _WIN32
    // start wants an (empty) window title before the program; QProcess would escape the "" for the
    // C runtime, which cmd does not understand, so the command line is given as cmd reads it.
    process.setProgram(QStringLiteral("cmd"));
    process.setNativeArguments(QStringLiteral("/c start \"\" \"%1\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART")
                                   .arg(QDir::toNativeSeparators(file)));
#else
    QFile f(file);
    if (!f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ReadOwner))
        return f.errorString();
    process.setProgram(file);
#endif
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return process.errorString();
    return {};
}

}  // namespace vostrel
