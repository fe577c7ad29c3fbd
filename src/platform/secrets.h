// Secrets at rest (the Hub session, the relay pass): AES-256-GCM under a per-user master key.
#pragma once
#include "util/error.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace fy {

// Stored form: a prefix naming the store of the key that sealed it, then standard Base64 of
// nonce(12) | ciphertext | tag(16). The prefix is authenticated with the rest. Values written before the
// store was recorded carry the bare kProtectPrefix and are still opened.
inline constexpr std::string_view kProtectPrefix = "fyseal:";
inline constexpr std::string_view kFileKeyPrefix = "fyseal:f:";
inline constexpr std::string_view kKeyringPrefix = "fyseal:k:";

// Where the per-user master key lives (never inside the game root). Sealing uses an existing key file
// <configDir>/ferrowynd/secret.key (exactly 32 raw bytes, a regular 0600 file of this user); else the
// freedesktop Secret Service; else, only when there is no Secret Service at all, a new key file. A Secret
// Service that is there but locked or silent is an error (KeyUnavailable), never a reason for a key file.
// Opening uses the store the value names, and never creates a key.
struct KeyStoreOptions {
  std::filesystem::path configDir; // empty: $XDG_CONFIG_HOME when absolute, else ~/.config
  bool useSecretService = true;
  std::string sessionBusAddress; // D-Bus address of the Secret Service; empty: the user's session bus
};

// The key file these options point at, whether it exists or not.
Result<std::filesystem::path> keyFilePath(const KeyStoreOptions& opts);

// An empty text stays empty; anything else is sealed under the master key. These two look the key up
// in the default store once per process and keep it.
Result<std::string> protect(std::string_view plain);
// Fails with "unprotected session ignored" (UnprotectedSession) without the prefix, "bad session"
// (BadSession) when the rest is not Base64 or is empty, KeyUnavailable when its key's store cannot be used
// now (the value must then be kept, to be opened later), and an error when the seal does not open.
Result<std::string> unprotect(std::string_view stored);

// The same with an explicit key store, for tests and tools.
Result<std::string> protectWith(const KeyStoreOptions& opts, std::string_view plain);
Result<std::string> unprotectWith(const KeyStoreOptions& opts, std::string_view stored);

} // namespace fy
