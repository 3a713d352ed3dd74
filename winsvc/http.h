// The service's HTTP client: one exchange with a limit on its whole duration.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "result.h"

namespace vr::http {

struct Response {
    int status = 0;
    std::string body;
};

// Sends one request; `limit` covers connecting, sending and reading the whole answer.
// HTTPS is verified against the system's CA store (SSL_CERT_FILE may name another bundle).
Result<Response> request(const std::string& method, const std::string& url, const std::string& body,
                         const std::string& contentType, std::chrono::milliseconds limit, bool readBody = true);

// Streams a GET's body to `sink` once `onStatus` accepted the status; both may stop the transfer
// by returning false. The failure text is the transport's, or `onStatus`'s own.
Result<int> download(const std::string& url, std::chrono::milliseconds limit,
                     const std::function<bool(int status)>& onStatus,
                     const std::function<bool(const char* data, size_t n)>& sink);

}  // namespace vr::http
