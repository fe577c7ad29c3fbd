// A small client of the freedesktop Secret Service on the session bus.
//
// The launcher only ever stores and reads back one binary secret, so this covers exactly that: search by
// attributes, read through a "plain" session, create in the default collection. Anything that would need
// the desktop to ask the user (a prompt, a locked collection or item) is reported as a failure, because
// the launcher must not sit waiting for a dialog that nobody may see.
#pragma once
#include "util/error.h"
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sd_bus;

namespace fy {

using SecretAttributes = std::map<std::string, std::string>;

class SecretServiceClient {
public:
  // Upper bound for one D-Bus call, and by default for the whole conversation.
  static constexpr std::chrono::milliseconds kCallTimeout{3000};

  // Connects to `busAddress` (a D-Bus address), or to the user's session bus when it is empty. Every
  // later call shares the `budget`: once it is spent, calls fail instead of waiting.
  static Result<SecretServiceClient> connect(const std::string& busAddress = {},
                                             std::chrono::milliseconds budget = kCallTimeout);

  SecretServiceClient(SecretServiceClient&&) noexcept;
  SecretServiceClient& operator=(SecretServiceClient&&) noexcept;
  ~SecretServiceClient();

  // Whether a Secret Service is there: running, or ready to be started by the bus. A store that is there
  // but locked or silent must be told from one that does not exist.
  Result<bool> present();

  // The secret of the item matching `attrs`; nullopt when none matches. When several unlocked items
  // match, the oldest wins, so that processes which raced to create one all settle on the same item.
  // Fails when only locked items match: unlocking would need a prompt.
  Result<std::optional<std::string>> find(const SecretAttributes& attrs);

  // Adds an item to the collection behind the "default" alias (never replacing an existing one).
  Result<> create(const SecretAttributes& attrs, const std::string& label, std::string_view secret);

  // find(), else create() with `fresh` and find() again; returns whichever secret the store keeps.
  Result<std::string> findOrCreate(const SecretAttributes& attrs, const std::string& label,
                                   std::string_view fresh);

private:
  struct BusUnref {
    void operator()(sd_bus* bus) const;
  };
  using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

  SecretServiceClient(BusPtr bus, std::chrono::steady_clock::time_point deadline);

  // Timeout for the next call in microseconds, or an error once the budget is spent.
  Result<uint64_t> nextTimeout() const;
  Result<std::string> openPlainSession();
  void closeSession(const std::string& session);
  Result<uint64_t> createdTime(const std::string& item);

  BusPtr bus_;
  std::chrono::steady_clock::time_point deadline_;
};

} // namespace fy
