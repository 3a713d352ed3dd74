// Credential vault on DPAPI: each value encrypted for the current user in its own file beside the store.
#include "vault.h"

#ifdef _WIN32

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <windows.h>
#include <dpapi.h>

namespace vostrel {

namespace {

QString systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Falls back to text such as "error 5" when the system has no message for the code; trimming
    // drops the trailing line break.
    QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QStringLiteral("error %1").arg(code);
    // The buffer was allocated by FormatMessageW because of FORMAT_MESSAGE_ALLOCATE_BUFFER, so it
    // is released with LocalFree.
    LocalFree(buffer);
    return text;
}

class DpapiVault final : public CredentialVault {
public:
    explicit DpapiVault(const QString& storeDir) : dir_(storeDir) {}

    std::optional<QString> load(const QString& key) override {
        QFile file(path(key));
        // A missing file means no value is stored; a file that exists but cannot be read throws.
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            throw VaultError(file.errorString(), false);
        QByteArray blob = file.readAll();
        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
        DATA_BLOB out{};
        // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing a prompt. No extra
        // entropy is passed, so only the user's own DPAPI key is needed.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            throw VaultError(systemMessage(GetLastError()), false);
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(out.pbData), static_cast<int>(out.cbData));
        // The decrypted bytes are wiped before their buffer is freed.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return text;
    }

    void save(const QString& key, const QString& value) override {
        QByteArray plain = value.toUtf8();
        DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
        DATA_BLOB out{};
        // "Vostrel" is the description stored inside the encrypted blob.
        if (!CryptProtectData(&in, L"Vostrel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            throw VaultError(systemMessage(GetLastError()), false);
        const QByteArray blob(reinterpret_cast<const char*>(out.pbData), static_cast<int>(out.cbData));
        LocalFree(out.pbData);
        // QSaveFile writes to a temporary file and replaces the old one only on commit, so a
        // failed write leaves the previous value intact.
        QSaveFile file(path(key));
        if (!file.open(QIODevice::WriteOnly) || file.write(blob) != blob.size() || !file.commit())
            throw VaultError(file.errorString(), false);
    }

    void erase(const QString& key) override {
        QFile file(path(key));
        // Erasing a key that has no file succeeds without doing anything.
        if (file.exists() && !file.remove())
            throw VaultError(file.errorString(), false);
    }

private:
    // The key becomes the file name, so key "token" is stored in "<store dir>/token.dpapi".
    QString path(const QString& key) const { return QDir(dir_).filePath(key + QStringLiteral(".dpapi")); }
    QString dir_;
};

}  // namespace

std::unique_ptr<CredentialVault> openSystemVault(const QString& storeDir) {
    return std::make_unique<DpapiVault>(storeDir);
}

}  // namespace vostrel

#endif
