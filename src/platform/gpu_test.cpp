// The graphics-card choice read from a switcheroo service of our own on a private bus.
#include "platform/bus_testing.h"
#include "platform/gpu.h"
#include "platform/process.h"
#include "util/testing.h"

#include <atomic>
#include <gtest/gtest.h>

namespace fy {
namespace {

// env is a flat name, value list, in the form the code under test reads.
struct FakeCard {
  std::string name;
  std::vector<std::string> env;
  bool isDefault;
};

// Getter for GPUs; userdata is the cards_ vector given when the vtable is added, and the reply is
// built as aa{sv}.
int appendCards(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
  const auto& cards = *static_cast<std::vector<FakeCard>*>(userdata);
  sd_bus_message_open_container(reply, 'a', "a{sv}");
  for (const auto& c : cards) {
    sd_bus_message_open_container(reply, 'a', "{sv}");
    // "Name" is a key readCard does not read, so each card also exercises its skip path.
    sd_bus_message_append(reply, "{sv}", "Name", "s", c.name.c_str());
    sd_bus_message_open_container(reply, 'e', "sv");
    sd_bus_message_append(reply, "s", "Environment");
    // A variant holding an as; the two closes below end the variant and then the dict entry.
    sd_bus_message_open_container(reply, 'v', "as");
    std::vector<char*> strv;
    for (const auto& e : c.env)
      strv.push_back(const_cast<char*>(e.c_str()));
    // sd_bus_message_append_strv takes a null-terminated array.
    strv.push_back(nullptr);
    sd_bus_message_append_strv(reply, strv.data());
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
    // Default comes after Environment, so the reader must not depend on key order.
    sd_bus_message_append(reply, "{sv}", "Default", "b", c.isDefault ? 1 : 0);
    sd_bus_message_close_container(reply);
  }
  return sd_bus_message_close_container(reply);
}

const sd_bus_vtable kSwitcheroo[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("GPUs", "aa{sv}", appendCards, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// The service, answering on its own thread for as long as the object lives.
class FakeSwitcheroo {
public:
  // If connecting, registering the object or claiming the name fails, no thread starts and the
  // lookups find no service.
  FakeSwitcheroo(const std::string& address, std::vector<FakeCard> cards) : cards_(std::move(cards)) {
    bus_ = testing::connectTo(address);
    if (!bus_) return;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.get(), &slot, "/net/hadess/SwitcherooControl",
                                 "net.hadess.SwitcherooControl", kSwitcheroo, &cards_) < 0 ||
        sd_bus_request_name(bus_.get(), "net.hadess.SwitcherooControl", 0) < 0)
      return;
    slot_.reset(slot);
    // Pending messages are handled back to back; when none is left, the wait is at most 50 ms, so
    // a stop request is seen promptly.
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        if (sd_bus_process(bus_.get(), nullptr) > 0) continue;
        sd_bus_wait(bus_.get(), 50000);
      }
    });
  }
  // Joined in the body, so the thread has ended before any member it reads is destroyed.
  ~FakeSwitcheroo() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

private:
  std::vector<FakeCard> cards_;
  testing::BusPtr bus_;
  testing::SlotPtr slot_;
  std::jthread thread_;
};

TEST(FasterGPU, TheServiceNamesTheCard) {
  auto dbus = findOnPath("dbus-daemon");
  // A private bus needs the daemon, so without it the test is skipped.
  if (dbus.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  testing::TempDir dir;
  testing::Child bus;
  std::string address = testing::startPrivateBus(dbus, dir.path(), bus);
  ASSERT_FALSE(address.empty());

  // With no service on the bus, the property call fails and the result is empty.
  EXPECT_EQ(fasterGPUEnvironment(address), EnvPairs{}); // no service on the bus
  struct Case {
    const char* name;
    std::vector<FakeCard> cards;
    EnvPairs want;
  } cases[] = {
      {"integrated and discrete",
       {{"Intel UHD", {}, true},
        {"NVIDIA RTX", {"__NV_PRIME_RENDER_OFFLOAD", "1", "__GLX_VENDOR_LIBRARY_NAME", "nvidia"}, false}},
       {{"__NV_PRIME_RENDER_OFFLOAD", "1"}, {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}}},
      {"one card only", {{"AMD", {"DRI_PRIME", "0"}, true}}, {}},
      {"the default listed last",
       {{"AMD dGPU", {"DRI_PRIME", "1"}, false}, {"AMD iGPU", {"DRI_PRIME", "0"}, true}},
       {{"DRI_PRIME", "1"}}},
  };
  // In "integrated and discrete" the default Intel card is passed over and the NVIDIA list gives
  // two pairs. In "the default listed last" the first card is returned before the default one is
  // read.
  for (const auto& c : cases) {
    // A fresh service for each case, stopped at the end of each iteration.
    FakeSwitcheroo service(address, c.cards);
    EXPECT_EQ(fasterGPUEnvironment(address), c.want) << c.name;
  }
}

} // namespace
} // namespace fy
