// App updates: the release for this platform, its download with a digest check, and the installer start.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace vostrel {

class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct Release {
    QString version;
    qint64 build = 0;
    QString url;
    QString sha256;  // lower case
    qint64 size = 0;
    QString notes;
    bool required = false;  // our build is below the platform's min_build

    // The release of the first key that has an entry in the configuration's "releases", if newer.
    static std::optional<Release> newerThanUsAny(const QJsonObject& config, const QStringList& keys);
    static std::optional<Release> newerThanUs(const QJsonObject& config, const QString& key);
};

// The release platform keys of this platform, in order of preference: "windows" or "linux".
QCoro::Task<QStringList> releaseKeys();
// This platform's display name.
QString platformLabel();
// The display name table: windows, ios, macos, linux; anything else is "Android".
QString platformLabelFor(const QString& key);

class Updater {
public:
    struct Options {
        std::chrono::milliseconds headerTimeout{30000};
        std::chrono::milliseconds stallLimit{30000};  // longest pause between two pieces of the body
        QString directory;                            // "" = downloadDirectory()
    };

    // Downloads the installer, reporting received/expected fractions; returns the file's path.
    // Throws UpdateError; a file whose digest does not match is deleted.
    static QCoro::Task<QString> download(Release release, std::function<void(double)> progress, Options options);
    static QCoro::Task<QString> download(Release release, std::function<void(double)> progress) {
        return download(std::move(release), std::move(progress), Options{});
    }

    // Starts the installer detached, then ends the app through quit (QCoreApplication::exit by
    // default) with code 0. Throws UpdateError when the installer cannot be started.
    static void install(const QString& file, std::function<void(int)> quit = {});

    // Windows: the temporary folder. Elsewhere the user's own cache folder, since the shared /tmp
    // would let another local user plant or swap the file that is about to be run.
    static QString downloadDirectory();
};

}  // namespace vostrel
