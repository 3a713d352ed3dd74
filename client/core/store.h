// The app's persistent key-value store: text values, read from memory, persisted in the background.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

class QThread;
class QObject;

namespace vostrel {

class CredentialVault;

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Plain values live in one JSON file replaced atomically; the credential keys go to the platform's
// vault instead and never reach the file. Writes are applied in memory at once and persisted in
// order on one background thread, so the last write wins on disk too.
class Store {
public:
    // Loads dir/store.json and the credentials. vault null: the platform's own vault. When the vault
    // cannot be reached, credentials are kept in memory for this run only.
    static std::unique_ptr<Store> open(const QString& dir = defaultDir(), std::unique_ptr<CredentialVault> vault = {});
    static QString defaultDir();
    static bool isCredential(const QString& key);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    std::optional<QString> get(const QString& key) const;
    QString value(const QString& key) const { return get(key).value_or(QString()); }
    QStringList keys() const { return values_.keys(); }

    // Visible to readers at once; the task completes when persisted and throws StoreError on failure.
    QCoro::Task<> set(const QString& key, const QString& value);
    QCoro::Task<> remove(const QString& key);
    // Completes when every write made so far is persisted.
    QCoro::Task<> flush();

    bool credentialsProtected() const { return vault_ != nullptr; }
    QString filePath() const;

private:
    struct FileState;
    Store(const QString& dir, std::unique_ptr<CredentialVault> vault);
    void load();
    QCoro::Task<> persist(const QString& key);

    QString dir_;
    QMap<QString, QString> values_;
    std::unique_ptr<CredentialVault> vault_;
    std::shared_ptr<FileState> file_;
    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;
};

}  // namespace vostrel
