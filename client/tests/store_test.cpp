// Tests of the persistent key-value store and its credential protection (real GNOME Keyring).
#include "store.h"
#include "platform/vault.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vostrel;
using vostrel::test::run;

namespace {

QByteArray fileText(const Store& store) {
    QFile file(store.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Acts as a vault whose service cannot be reached: every call throws VaultError.
class UnreachableVault final : public CredentialVault {
public:
    std::optional<QString> load(const QString&) override { throw VaultError("no bus", true); }
    void save(const QString&, const QString&) override { throw VaultError("no bus", true); }
    void erase(const QString&) override { throw VaultError("no bus", true); }
};

// A global counter because qInstallMessageHandler takes a plain function pointer, which cannot
// capture; only QtWarningMsg messages are counted.
int warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&) { warnings += type == QtWarningMsg; }

}  // namespace

TEST(Store, ValuesSurviveReopenAndCredentialsStayOutOfTheFile) {
    QTemporaryDir dir;
    {
        auto store = Store::open(dir.path());
        // Needs a reachable secret service. Token, device_secret and purchase_claim then go to the
        // vault, and the file holds neither their values nor even the key name token.
        ASSERT_TRUE(store->credentialsProtected());
        run(store->set("theme", "dark"));
        run(store->set("token", "tok-SECRET-1"));
        run(store->set("device_secret", "dev-SECRET-2"));
        run(store->set("purchase_claim", "claim-SECRET-3"));
    }
    const QByteArray text = [&] {
        QFile file(QDir(dir.path()).filePath("store.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    EXPECT_TRUE(text.contains("dark"));
    EXPECT_FALSE(text.contains("SECRET"));
    EXPECT_FALSE(text.contains("token"));

    auto again = Store::open(dir.path());
    EXPECT_EQ(again->get("theme"), "dark");
    EXPECT_EQ(again->get("token"), "tok-SECRET-1");
    EXPECT_EQ(again->get("device_secret"), "dev-SECRET-2");
    EXPECT_EQ(again->get("purchase_claim"), "claim-SECRET-3");

    // Removing deletes credentials from the vault and ordinary values from the file, and leaves
    // other entries untouched.
    run(again->remove("token"));
    run(again->remove("theme"));
    again.reset();
    auto third = Store::open(dir.path());
    EXPECT_FALSE(third->get("token"));
    EXPECT_FALSE(third->get("theme"));
    EXPECT_EQ(third->get("device_secret"), "dev-SECRET-2");
}

TEST(Store, ReadsSeeTheLatestWriteAtOnceAndTheLastWriteWinsOnDisk) {
    QTemporaryDir dir;
    {
        auto store = Store::open(dir.path());
        for (int i = 0; i < 50; ++i) {
            // Writes are not awaited, yet value() must already return them. The file may lag
            // behind, but closing the store flushes the queue, so the last write is what reopening
            // reads.
            store->set("counter", QString::number(i));  // not awaited
            store->set("token", QStringLiteral("t%1").arg(i));
            ASSERT_EQ(store->value("counter"), QString::number(i));
            ASSERT_EQ(store->value("token"), QStringLiteral("t%1").arg(i));
        }
        store->remove("gone");
    }  // closing waits for every pending write
    auto again = Store::open(dir.path());
    EXPECT_EQ(again->value("counter"), "49");
    EXPECT_EQ(again->value("token"), "t49");
}

TEST(Store, CredentialsOfDifferentStoresDoNotMix) {
    QTemporaryDir a, b;
    // Vault entries are separate for each store directory, so a token written by store a is not
    // seen by store b.
    run(Store::open(a.path())->set("token", "for-a"));
    auto storeB = Store::open(b.path());
    EXPECT_FALSE(storeB->get("token"));
    run(storeB->set("token", "for-b"));
    EXPECT_EQ(Store::open(a.path())->get("token"), "for-a");
}

TEST(Store, WithoutSecretServiceCredentialsLiveInMemoryOnlyWithOneWarning) {
    QTemporaryDir dir;
    warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    auto store = Store::open(dir.path(), std::make_unique<UnreachableVault>());
    run(store->set("token", "memory-only"));
    run(store->set("device_secret", "also-memory"));
    run(store->set("theme", "light"));
    qInstallMessageHandler(previous);
    // Two failed credential writes give a single warning. Credentials then live in memory only and
    // vanish on reopen, while the ordinary theme value still reaches the file.
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(store->credentialsProtected());
    EXPECT_EQ(store->get("token"), "memory-only");
    EXPECT_FALSE(fileText(*store).contains("memory"));
    store.reset();
    auto again = Store::open(dir.path(), std::make_unique<UnreachableVault>());
    EXPECT_FALSE(again->get("token"));
    EXPECT_EQ(again->get("theme"), "light");
}

TEST(Store, AnUnreadableFileStartsEmptyAndIsReplacedWhole) {
    QTemporaryDir dir;
    {
        QFile file(QDir(dir.path()).filePath("store.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"theme\": \"dark\", \"torn");
    }
    auto store = Store::open(dir.path());
    // A torn file is read as an empty store, and the next write replaces it whole, leaving no
    // other file in the directory.
    EXPECT_TRUE(store->keys().isEmpty());
    run(store->set("theme", "light"));
    store.reset();
    EXPECT_EQ(Store::open(dir.path())->get("theme"), "light");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"store.json"});
}

TEST(Store, AFailedWriteIsReported) {
    QTemporaryDir dir;
    auto store = Store::open(dir.path());
    // A directory where the file should be makes every replace fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir("store.json"));
    // The write failure surfaces as StoreError, yet the in-memory value is already set.
    EXPECT_THROW(run(store->set("theme", "dark")), StoreError);
    EXPECT_EQ(store->get("theme"), "dark");
}
