// The GUI-side platform facilities the screens use: fonts, renderer, clipboard, URL opener.
#include "platformkit.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickWindow>
#include <QtDebug>

namespace vostrel {

int loadFonts() {
    const QDir dir(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fonts")));
    int loaded = 0;
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
        if (QFontDatabase::addApplicationFont(dir.filePath(name)) < 0)
            qWarning("fonts: cannot load %s", qPrintable(dir.filePath(name)));
        else
            ++loaded;
    }
    // The theme names the monospaced family "SourceCodePro"; the font files call it "Source Code Pro".
    QFont::insertSubstitution(QStringLiteral("SourceCodePro"), QStringLiteral("Source Code Pro"));
    if (loaded == 0)
        qWarning("fonts: none found in %s", qPrintable(dir.path()));
    // Plain texts of the views take the application's font, not the window's: Roboto everywhere.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setFont(QFont(QStringLiteral("Roboto")));
    return loaded;
}

std::optional<QString> clipboardText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

bool openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void chooseRenderer() {
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND") &&
        QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
}

}  // namespace vostrel
