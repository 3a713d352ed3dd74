// The backend's state: one JSON document guarded by one lock, seeded from a file and optionally persisted.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "util.h"

namespace devb {

class Store {
public:
    // seedText: the seed document (the built-in one or a --seed file); stateFile may be empty.
    Store(std::string seedText, std::string stateFile);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mu_); }

    // The document; read and change it only while holding lock().
    json doc;

    // The backend's clock: the real one, or the time set through the development interface.
    std::int64_t now() const;
    void setClock(std::optional<std::int64_t> t) { fixedNow_ = t ? *t : -1; }

    // Replaces the state by a fresh copy of the seed (the caller holds the lock).
    void reseed();
    // Remembers that the document changed; saveIfDirty writes the state file (lock held).
    void markDirty() { dirty_ = true; }
    void saveIfDirty();

    // "prefix" followed by the next number of the named counter (lock held).
    std::string nextId(const std::string& counter, const std::string& prefix);
    std::int64_t nextNumber(const std::string& counter);

    // The base URL of this server, for links in answers ("http://127.0.0.1:8787").
    std::string selfUrl;
    // Replaces "{self}" in a text by selfUrl.
    std::string expand(const std::string& text) const;

    // Lookups in the document's lists (lock held); nullptr when absent.
    json* find(const char* list, const char* member, const std::string& value);
    json* accountByEmail(const std::string& email);

private:
    json normalize(const json& seed) const;

    std::mutex mu_;
    std::string seedText_;
    std::string stateFile_;
    bool dirty_ = false;
    std::atomic<std::int64_t> fixedNow_{-1};
};

// Text form of a JSON scalar (strings unquoted), for comparing ids of any type.
std::string scalarText(const json& v);

}  // namespace devb
