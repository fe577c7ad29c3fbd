// Secrets at rest (the Hub session, the relay pass): AES-256-GCM under a per-user master key.
#pragma once
#include "util/error.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace fy {

// Stored form: this prefix, then standard Base64 of nonce(12) | ciphertext | tag(16).
inline constexpr std::string_view kProtectPrefix = "fyseal:";

// Where the per-user master key lives (never inside the game root). An existing key file
// <configDir>/ferrowynd/secret.key (exactly 32 raw bytes, a regular 0600 file of this user) always wins, so
// the key never moves between stores; else the freedesktop Secret Service; else a new key file.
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
// (BadSession) when the rest is not Base64 or is empty, and an error when the seal does not open.
Result<std::string> unprotect(std::string_view stored);

// The same with an explicit key store, for tests and tools.
Result<std::string> protectWith(const KeyStoreOptions& opts, std::string_view plain);
Result<std::string> unprotectWith(const KeyStoreOptions& opts, std::string_view stored);

} // namespace fy
