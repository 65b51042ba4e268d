#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "data/tokens.hpp"

namespace velmar_test {

// A keychain in memory that counts its writes and can be told to fail or to answer a read-back
// with something else than was written.
class FakeBackend final : public velmar_lib::tokens::Backend {
public:
    velmar_core::Result<std::optional<std::string>> get(std::string_view account) override {
        std::lock_guard guard(lock);
        if (fail_get) return velmar_core::error::Error::message("keyring: locked");
        auto found = items.find(std::string(account));
        if (found == items.end()) return std::optional<std::string>();
        if (tamper_read_back && account == "vault") return std::optional<std::string>("{}");
        return std::optional<std::string>(found->second);
    }
    velmar_core::Status set(std::string_view account, std::string_view secret) override {
        std::lock_guard guard(lock);
        if (fail_set) return velmar_core::error::Error::message("keyring: refused");
        ++writes;
        items[std::string(account)] = std::string(secret);
        return {};
    }
    void remove(std::string_view account) override {
        std::lock_guard guard(lock);
        items.erase(std::string(account));
    }

    std::mutex lock;
    std::map<std::string, std::string> items;
    int writes = 0;
    bool fail_get = false;
    bool fail_set = false;
    bool tamper_read_back = false;
};

}  // namespace velmar_test
