#pragma once
// A credential vault held in memory, for tests: counts its calls and can be told to fail.
// Standard library only.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/credential_store.hpp"

namespace hw {

class MemoryCredentialStore final : public CredentialStore {
  public:
    enum class Operation { set, get, remove };

    std::expected<void, std::string> set_token(const std::string& account,
                                               const std::string& token) override {
        const std::lock_guard guard(mutex_);
        ++calls_[Operation::set];
        if (auto failure = failure_for(Operation::set)) return std::unexpected(*failure);
        entries_.insert_or_assign(std::string(account), std::string(token));
        return {};
    }

    std::expected<std::optional<std::string>, std::string> get_token(
        const std::string& account) override {
        const std::lock_guard guard(mutex_);
        ++calls_[Operation::get];
        if (auto failure = failure_for(Operation::get)) return std::unexpected(*failure);
        auto it = entries_.find(std::string(account));
        if (it == entries_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    std::expected<void, std::string> delete_token(const std::string& account) override {
        const std::lock_guard guard(mutex_);
        ++calls_[Operation::remove];
        if (auto failure = failure_for(Operation::remove)) return std::unexpected(*failure);
        entries_.erase(std::string(account));
        return {};
    }

    // Every later call of the operation fails with text, until cleared with none.
    void set_failure(Operation operation, std::optional<std::string> text) {
        const std::lock_guard guard(mutex_);
        if (text) {
            failures_.insert_or_assign(operation, std::move(*text));
        } else {
            failures_.erase(operation);
        }
    }

    // Direct access to the entries, without counting a call.
    void put(std::string account, std::string token) {
        const std::lock_guard guard(mutex_);
        entries_.insert_or_assign(std::move(account), std::move(token));
    }
    std::optional<std::string> peek(const std::string& account) const {
        const std::lock_guard guard(mutex_);
        auto it = entries_.find(account);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::string> entries() const {
        const std::lock_guard guard(mutex_);
        return entries_;
    }

    std::size_t calls(Operation operation) const {
        const std::lock_guard guard(mutex_);
        auto it = calls_.find(operation);
        return it == calls_.end() ? 0 : it->second;
    }
    std::size_t total_calls() const {
        return calls(Operation::set) + calls(Operation::get) + calls(Operation::remove);
    }

  private:
    std::optional<std::string> failure_for(Operation operation) const {
        auto it = failures_.find(operation);
        if (it == failures_.end()) return std::nullopt;
        return it->second;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::map<Operation, std::string> failures_;
    std::map<Operation, std::size_t> calls_;
};

}  // namespace hw
