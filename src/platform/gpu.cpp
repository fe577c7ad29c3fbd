/*
 * Asks the switcheroo service over D-Bus for its graphics cards and returns the environment of the
 * first card that is not the default and lists at least one name/value pair. fasterGPUEnvironment
 * connects, reads the GPUs property as aa{sv} and hands each card's dictionary to readCard, which
 * keeps only the Default flag and the Environment list. The unique_ptr deleters free the bus and
 * the reply on every return. Any reply of another shape gives an empty result.
 */
#include "platform/gpu.h"

#include <memory>
#include <systemd/sd-bus.h>

namespace fy {

namespace {

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

struct Card {
  bool isDefault = false;
  std::vector<std::string> env;
};

// One card's a{sv}; false when the reply does not have the shape the service documents.
bool readCard(sd_bus_message* m, Card& card) {
  // Zero counts as failure too, so a missing dictionary is rejected.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return false;
    std::string k = key ? key : "";
    if (k == "Default") {
      int b = 0;
      if (sd_bus_message_read(m, "v", "b", &b) < 0) return false;
      card.isDefault = b != 0;
    } else if (k == "Environment") {
      // sd_bus_message_read_strv allocates the array and each string, so both are freed here once
      // copied.
      char** strv = nullptr;
      if (sd_bus_message_enter_container(m, 'v', "as") <= 0 || sd_bus_message_read_strv(m, &strv) < 0)
        return false;
      for (char** s = strv; s && *s; ++s) {
        card.env.emplace_back(*s);
        free(*s);
      }
      free(strv);
      // Leaves the variant first; the exit below then leaves the dict entry, and the two must run
      // in this order.
      if (sd_bus_message_exit_container(m) < 0) return false;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

} // namespace

EnvPairs fasterGPUEnvironment(const std::string& busAddress) {
  sd_bus* raw = nullptr;
  if (busAddress.empty()) {
    if (sd_bus_open_system(&raw) < 0) return {};
  } else {
    // A non-empty address gets a private client connection instead of the system bus.
    if (sd_bus_new(&raw) < 0) return {};
    if (sd_bus_set_address(raw, busAddress.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
      // Not yet owned by the unique_ptr below, so it is freed by hand.
      sd_bus_flush_close_unref(raw);
      return {};
    }
  }
  std::unique_ptr<sd_bus, BusClose> bus(raw);
  // Asked before every start: a service that hangs must not hold the game back.
  sd_bus_set_method_call_timeout(raw, 1000000);
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property(raw, "net.hadess.SwitcherooControl", "/net/hadess/SwitcherooControl",
                              "net.hadess.SwitcherooControl", "GPUs", &err, &reply, "aa{sv}");
  // The error text is never used, so it is freed before either branch.
  sd_bus_error_free(&err);
  if (r < 0) return {};
  std::unique_ptr<sd_bus_message, MessageUnref> m(reply);
  if (sd_bus_message_enter_container(reply, 'a', "a{sv}") <= 0) return {};
  for (;;) {
    Card card;
    // Non-zero means either the end of the card list or an error, and both stop the loop.
    int peek = sd_bus_message_at_end(reply, false);
    if (peek != 0) break;
    if (!readCard(reply, card)) return {};
    // The skipped card's dictionary is already consumed, so the next pass reads the next card.
    if (card.isDefault || card.env.size() < 2) continue;
    EnvPairs out;
    // The list is flat (name, value, name, value); {"DRI_PRIME","1"} gives one pair, and an odd
    // trailing name is dropped by the i + 1 bound.
    for (size_t i = 0; i + 1 < card.env.size(); i += 2)
      out.emplace_back(card.env[i], card.env[i + 1]);
    return out;
  }
  return {};
}

} // namespace fy
