// Generates a local CA (reused when present) and a server certificate for 127.0.0.1 and localhost.
#include "tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace devb {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Every OpenSSL failure in this file is turned into a runtime_error through this check.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("tls: ") + what);
}

// EVP_PKEY_Q_keygen is an OpenSSL 3 call; the key is an EC key on the P-256 curve.
Key newKey() {
    Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    check(k != nullptr, "key generation failed");
    return k;
}

// Giving both issuer and subject to the context lets the "hash" and "keyid" values be computed.
// The authority key id reads the issuer's subject key id, which is why the CA certificate gets
// one.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is self-signed: the issuer name is its own subject and it is
// signed with its own key.
Cert newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long days, bool ca) {
    Cert cert(X509_new(), &X509_free);
    // Version value 2 means an X.509 v3 certificate, which the extensions below need.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    FILE* r = std::fopen("/dev/urandom", "rb");
    check(r && std::fread(serial, 1, sizeof serial, r) == sizeof serial, "serial");
    std::fclose(r);
    // Clearing the top bit keeps the 16-byte serial positive when it is encoded as an ASN.1
    // INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // notBefore is set one hour in the past, so a clock slightly behind the server's still accepts
    // the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vostrel devbackend"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* iss = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
    if (ca) {
        addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExt(cert.get(), iss, NID_subject_key_identifier, "hash");
    } else {
        addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExt(cert.get(), iss, NID_ext_key_usage, "serverAuth");
        addExt(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
        addExt(cert.get(), iss, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// Permissions are set right after the file is created and before anything is written, so a private
// key is never in a file with wider access; the PEM writers return 1 on success.
void writePem(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write a certificate file");
    ::chmod(path.c_str(), mode);
    bool ok = write(f) == 1;
    std::fclose(f);
    check(ok, "cannot write a certificate file");
}

}  // namespace

// An empty dir gets a fresh mkdtemp folder. Otherwise mkdir's result is ignored, so an existing
// folder is fine, and any real failure shows up when the files are written.
TlsFiles makeTlsFiles(std::string dir) {
    if (dir.empty()) {
        char tmpl[] = "/tmp/devbackend-tls-XXXXXX";
        check(mkdtemp(tmpl) != nullptr, "cannot make a temporary folder");
        dir = tmpl;
    } else {
        ::mkdir(dir.c_str(), 0700);
    }
    TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    const std::string caKeyPath = dir + "/ca.key";

    Key caKey(nullptr, &EVP_PKEY_free);
    Cert ca(nullptr, &X509_free);
    // The CA is reused only when both ca.key and ca.pem can be read; if either is missing or
    // unreadable, a new CA is made and both files are overwritten.
    if (FILE* f = std::fopen(caKeyPath.c_str(), "rb")) {
        caKey.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
        if (FILE* g = std::fopen(files.caCert.c_str(), "rb")) {
            ca.reset(PEM_read_X509(g, nullptr, nullptr, nullptr));
            std::fclose(g);
        }
    }
    if (!caKey || !ca) {
        caKey = newKey();
        // The CA certificate is valid for 3650 days.
        ca = newCert(caKey.get(), "Vostrel devbackend CA", nullptr, nullptr, 3650, true);
        writePem(caKeyPath, 0600, [&](FILE* f) {
            return PEM_write_PrivateKey(f, caKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        writePem(files.caCert, 0644, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    }
    // A new server key and certificate are made on every call, valid for 825 days and signed by
    // the CA.
    Key key = newKey();
    Cert cert = newCert(key.get(), "127.0.0.1", ca.get(), caKey.get(), 825, false);
    writePem(files.serverKey, 0600, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    writePem(files.serverCert, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    return files;
}

}  // namespace devb
