// Per-user protection of the store's credential values: Secret Service on Linux, DPAPI on Windows.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vostrel {

class VaultError : public std::runtime_error {
public:
    // unavailable: the protection facility itself cannot be reached (as opposed to one failed operation).
    VaultError(const QString& message, bool unavailable)
        : std::runtime_error(message.toStdString()), unavailable_(unavailable) {}
    bool unavailable() const { return unavailable_; }

private:
    bool unavailable_;
};

// Methods block and may run on any one thread at a time; they throw VaultError.
class CredentialVault {
public:
    virtual ~CredentialVault() = default;
    virtual std::optional<QString> load(const QString& key) = 0;
    virtual void save(const QString& key, const QString& value) = 0;
    virtual void erase(const QString& key) = 0;
};

// The platform's vault for the store kept in storeDir (credentials of different stores never mix).
std::unique_ptr<CredentialVault> openSystemVault(const QString& storeDir);

}  // namespace vostrel
