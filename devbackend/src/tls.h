// A certificate authority and a server certificate for 127.0.0.1 and localhost, made with OpenSSL.
#pragma once

#include <string>

namespace devb {

struct TlsFiles {
    std::string caCert;      // ca.pem
    std::string serverCert;  // server.pem
    std::string serverKey;   // server.key
};

// Writes the files into dir (made when missing; a new temporary folder when dir is empty).
// An existing ca.pem and ca.key in dir are reused, so a CA trusted once stays valid. Throws on failure.
TlsFiles makeTlsFiles(std::string dir);

}  // namespace devb
