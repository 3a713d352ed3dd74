// An Api on stub servers in a throw-away store, with the transport's private members reachable.
#pragma once

#include "api.h"
#include "stubserver.h"
#include "testutil.h"

#include <QTemporaryDir>

namespace vostrel::test {

class TestApi : public Api {
public:
    explicit TestApi(Options options) : Api(std::move(options)) {}
    using Api::call;
    using Api::CallFlag;
    using Api::CallFlags;
    using Api::setToken;
};

struct ApiHarness {
    QTemporaryDir dir;
    StubServer server;
    std::unique_ptr<TestApi> api;

    explicit ApiHarness(std::chrono::milliseconds headerTimeout = std::chrono::seconds(15)) { open(server.origin(), headerTimeout); }

    void open(const QString& base, std::chrono::milliseconds headerTimeout = std::chrono::seconds(15)) {
        api.reset();
        api = std::make_unique<TestApi>(ApiOptions{.defaultBase = base, .storeDir = dir.path(), .headerTimeout = headerTimeout});
    }
};

}  // namespace vostrel::test
