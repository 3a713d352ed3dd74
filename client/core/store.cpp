// The app's persistent key-value store: text values, read from memory, persisted in the background.
#include "store.h"

#include "platform/vault.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QtDebug>
#include <functional>
#include <mutex>

namespace vostrel {

namespace {
// These keys are stored only through the vault: load ignores them in the file, and persist leaves
// them out of the snapshot it writes.
const QStringList kCredentialKeys = {QStringLiteral("token"), QStringLiteral("device_secret"),
                                     QStringLiteral("purchase_claim")};
}

// The newest snapshot of the plain values and how far the file has caught up with it.
struct Store::FileState {
    // Guards latest and both generations, which the caller's thread and the writer thread both
    // touch.
    std::mutex mu;
    QString path;
    QByteArray latest;
    // latestGen counts snapshots posted by persist and writtenGen is the newest one on disk; when
    // several writes are queued, the first job writes the newest snapshot and the rest find
    // writtenGen >= latestGen and return at once.
    quint64 latestGen = 0;
    quint64 writtenGen = 0;

    QString writeLatest() {
        QByteArray text;
        quint64 gen;
        {
            // The lock covers only the copy, so persist can post a newer snapshot while the disk
            // write runs.
            std::lock_guard lock(mu);
            if (writtenGen >= latestGen)
                return {};
            text = latest;
            gen = latestGen;
        }
        // QSaveFile writes a temporary file and renames it over the target on commit, so a failed
        // write leaves the old file whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            return QStringLiteral("store: cannot write %1: %2").arg(path, file.errorString());
        std::lock_guard lock(mu);
        // max keeps the written generation from moving backwards.
        writtenGen = std::max(writtenGen, gen);
        return {};
    }
};

bool Store::isCredential(const QString& key) { return kCredentialKeys.contains(key); }

QString Store::defaultDir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Vostrel"));
}

std::unique_ptr<Store> Store::open(const QString& dir, std::unique_ptr<CredentialVault> vault) {
    // Only a null vault is replaced by the platform's own; a supplied one is used as given.
    if (!vault)
        vault = openSystemVault(dir);
    std::unique_ptr<Store> store(new Store(dir, std::move(vault)));
    // load may throw StoreError, so open either returns a loaded store or throws.
    store->load();
    return store;
}

Store::Store(const QString& dir, std::unique_ptr<CredentialVault> vault)
    : dir_(dir), vault_(std::move(vault)), file_(std::make_shared<FileState>()) {
    file_->path = filePath();
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("store-writer"));
    worker_ = new QObject;
    // Every job is posted to this object with a queued call, so all of them run on this one thread
    // in posting order.
    worker_->moveToThread(thread_);
    thread_->start();
}

Store::~Store() {
    // Queued after every pending write, so all of them reach the disk before the thread ends.
    QMetaObject::invokeMethod(worker_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_->wait();
    delete worker_;
    delete thread_;
}

QString Store::filePath() const { return QDir(dir_).filePath(QStringLiteral("store.json")); }

void Store::load() {
    // A directory that cannot be made is only warned about; the file then simply does not exist,
    // and later writes fail and report through persist.
    if (!QDir().mkpath(dir_))
        qWarning("store: cannot create %s", qPrintable(dir_));
    QFile file(filePath());
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("store: cannot read %s: %s", qPrintable(filePath()), qPrintable(file.errorString()));
        } else {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            // A broken or non-object file leaves the store without plain values rather than
            // failing, since doc.object() is then empty.
            if (!doc.isObject())
                qWarning("store: %s is not a JSON object, starting empty", qPrintable(filePath()));
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it)
                if (it.value().isString() && !isCredential(it.key()))
                    values_.insert(it.key(), it.value().toString());
        }
    }
    try {
        for (const QString& key : kCredentialKeys)
            if (auto v = vault_->load(key))
                values_.insert(key, *v);
    } catch (const VaultError& e) {
        // Only an unavailable vault is tolerated; any other vault failure makes open fail.
        if (!e.unavailable())
            throw StoreError(e.what());
        qWarning("store: no credential store reachable (%s); credentials are kept in memory for this run only",
                 e.what());
        // Without a vault, credentialsProtected is false and persist skips credential keys, so
        // they live only in values_ for this run.
        vault_.reset();
    }
}

std::optional<QString> Store::get(const QString& key) const {
    auto it = values_.constFind(key);
    // nullopt tells an absent key apart from one stored as the empty string, which value() cannot.
    if (it == values_.cend())
        return std::nullopt;
    return *it;
}

QCoro::Task<> Store::set(const QString& key, const QString& value) {
    // The map changes at the call, since set is not itself a coroutine; readers see the value
    // before the returned task completes.
    values_.insert(key, value);
    return persist(key);
}

QCoro::Task<> Store::remove(const QString& key) {
    values_.remove(key);
    return persist(key);
}

QCoro::Task<> Store::flush() {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    // An empty job queued behind every earlier one; it completes after them and reports none of
    // their failures.
    QMetaObject::invokeMethod(worker_, [promise] { promise->addResult(QString()); promise->finish(); },
                              Qt::QueuedConnection);
    co_await future;
}

QCoro::Task<> Store::persist(const QString& key) {
    std::function<QString()> job;
    if (isCredential(key)) {
        if (!vault_)
            co_return;
        // A raw pointer is enough: the destructor waits for the thread before vault_ is destroyed,
        // so queued jobs never outlive the vault.
        CredentialVault* vault = vault_.get();
        // The value is read now, so the job saves the state at this call, or erases the key when
        // remove has dropped it.
        const std::optional<QString> value = get(key);
        job = [vault, key, value]() -> QString {
            try {
                if (value)
                    vault->save(key, *value);
                else
                    vault->erase(key);
            } catch (const VaultError& e) {
                return QString::fromUtf8(e.what());
            }
            return {};
        };
    } else {
        QJsonObject object;
        // The snapshot is built here from values_, so the writer thread never reads the map; it
        // holds every plain key, so a removed key is simply absent.
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            if (!isCredential(it.key()))
                object.insert(it.key(), it.value());
        {
            std::lock_guard lock(file_->mu);
            file_->latest = QJsonDocument(object).toJson(QJsonDocument::Indented);
            ++file_->latestGen;
        }
        job = [file = file_] { return file->writeLatest(); };
    }
    // The promise is shared with the job, which fills it with the job's error text, empty on
    // success.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    QMetaObject::invokeMethod(
        worker_,
        [promise, job = std::move(job)] {
            promise->addResult(job());
            promise->finish();
        },
        Qt::QueuedConnection);
    const QString failure = co_await future;
    if (!failure.isEmpty()) {
        qWarning("%s", qPrintable(failure));
        // Failures are logged and thrown to the awaiting caller; the in-memory value stays changed
        // either way.
        throw StoreError(failure.toStdString());
    }
}

}  // namespace vostrel
