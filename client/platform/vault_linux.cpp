// Credential vault on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// glib names a struct member "signals", which Qt defines as a keyword: glib comes first.
#include <libsecret/secret.h>

#include "vault.h"

namespace vostrel {

namespace {

const SecretSchema* schema() {
    // Static, so the pointer handed to libsecret stays valid for the whole process. Without
    // SECRET_SCHEMA_DONT_MATCH_NAME, lookups also require this schema name, so items of other
    // programs that share the attribute names are not matched.
    static const SecretSchema s = {
        "com.vostrel.App.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// D-Bus and I/O errors mean the service is not there; anything else is a failed operation.
[[noreturn]] void fail(GError* error, const char* what) {
    // G_SPAWN_ERROR is also treated as the service being unreachable. A null error is reported as
    // "failed" and is not treated as unavailable.
    const bool unavailable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                                       error->domain == G_SPAWN_ERROR);
    const QString text = QStringLiteral("secret service %1: %2")
                             .arg(QLatin1String(what), error ? QString::fromUtf8(error->message) : QStringLiteral("failed"));
    // fail takes ownership of the GError and frees it before throwing.
    if (error)
        g_error_free(error);
    throw VaultError(text, unavailable);
}

class SecretServiceVault final : public CredentialVault {
public:
    // The store folder is stored as the "store" attribute of every item, which keeps each store's
    // credentials apart.
    explicit SecretServiceVault(const QString& storeDir) : store_(storeDir.toUtf8()) {}

    std::optional<QString> load(const QString& key) override {
        GError* error = nullptr;
        // The attribute pairs are variadic and end with nullptr; the temporary from key.toUtf8()
        // lives until the call returns.
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "store", store_.constData(), "key",
                                                   key.toUtf8().constData(), nullptr);
        if (error)
            fail(error, "lookup");
        // No error and no value means no item exists for this store and key.
        if (!value)
            return std::nullopt;
        QString text = QString::fromUtf8(value);
        // The value is copied into text before libsecret clears and frees its buffer.
        secret_password_free(value);
        return text;
    }

    void save(const QString& key, const QString& value) override {
        GError* error = nullptr;
        const QByteArray label = "Vostrel " + key.toUtf8();
        // The label "Vostrel <key>" is what keyring tools display. An item with the same
        // attributes in the default collection is replaced, not duplicated.
        const bool ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   value.toUtf8().constData(), nullptr, &error, "store",
                                                   store_.constData(), "key", key.toUtf8().constData(), nullptr);
        if (error || !ok)
            fail(error, "store");
    }

    void erase(const QString& key) override {
        GError* error = nullptr;
        // Clearing an item that does not exist is not an error; the call's result about whether
        // anything was removed is ignored.
        secret_password_clear_sync(schema(), nullptr, &error, "store", store_.constData(), "key",
                                   key.toUtf8().constData(), nullptr);
        if (error)
            fail(error, "clear");
    }

private:
    QByteArray store_;
};

}  // namespace

std::unique_ptr<CredentialVault> openSystemVault(const QString& storeDir) {
    return std::make_unique<SecretServiceVault>(storeDir);
}

}  // namespace vostrel
