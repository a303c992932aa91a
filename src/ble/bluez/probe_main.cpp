// quillmoor-ble-probe: what the system's Bluetooth daemon sees, through the program's own
// backend: the adapters, a scan of a few seconds, then every device of the first adapter and
// whether it looks like one of our sensors. Exit 0 after a scan, 1 when the daemon cannot be
// reached, 2 when there is no adapter.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "ble/bluez/bluez_central.hpp"
#include "ble/identity.hpp"
#include "ble/timeout.hpp"

using namespace quillmoor;
using namespace quillmoor::ble;

namespace {

constexpr const char* kUsage = "usage: quillmoor-ble-probe [--seconds N] [--sensor-filter]\n";

// Goes to standard error, so that a script reading the device lines from standard output never
// takes the usage for a result.
int usage() {
  std::fputs(kUsage, stderr);
  return 64;
}

// Asked for, the usage is the answer: on standard output, and a success.
int help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "  --seconds N      scan for N seconds (0-3600, default 10)\n"
      "  --sensor-filter  scan only for devices that advertise the sensor service\n"
      "exit status: 0 after a scan, 1 when the Bluetooth daemon cannot be reached, 2 without an adapter,\n"
      "64 on a wrong argument\n",
      stdout);
  return 0;
}

// Hands the status back so that a caller can print the error and leave with `co_return fail(...)`
// in one statement.
int fail(int status, const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return status;
}

struct DeviceLine {
  std::string address;
  PeripheralProperties props;
};

// Runs as a coroutine on `io`, which must outlive it. Errors end it with a status instead of an
// exception: a failed call gives 1, while a successful answer with an empty adapter list gives 2.
asio::awaitable<int> probe(asio::io_context& io, int seconds, bool sensor_filter) {
  auto central = bluez::make_bluez_central(io);
  auto infos = co_await central->adapter_infos();
  if (!infos) co_return fail(1, infos.error());
  for (const auto& a : infos.value())
    std::printf("adapter %s address=%s powered=%s\n", a.path.c_str(), a.address.c_str(), a.powered ? "yes" : "no");
  auto adapters = co_await central->adapters();
  if (!adapters) co_return fail(1, adapters.error());
  if (adapters.value().empty()) co_return fail(2, "no Bluetooth adapter");
  auto adapter = adapters.value().front();

  // Left empty, the filter lets the scan report every advertiser.
  std::vector<Uuid> filter;
  if (sensor_filter) filter.push_back(service_uuid());
  if (auto r = co_await adapter->start_scan(filter); !r) co_return fail(1, r.error());
  co_await sleep_for(std::chrono::seconds(seconds));
  // A failed stop is only a warning, because the peripherals can still be listed.
  if (auto r = co_await adapter->stop_scan(); !r) std::fprintf(stderr, "warning: %s\n", r.error().c_str());

  auto peripherals = co_await adapter->peripherals();
  if (!peripherals) co_return fail(1, peripherals.error());
  std::vector<DeviceLine> lines;
  for (const auto& p : peripherals.value()) {
    auto props = co_await p->properties();
    // Skips a device whose query failed as well as one without properties, so that a single device
    // cannot end the listing.
    if (!props || !props.value()) continue;
    // The address printed and sorted by is the peripheral's id(), not the address field inside its
    // properties.
    lines.push_back(DeviceLine{p->id(), *props.value()});
  }
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  int sensors = 0;
  for (const auto& d : lines) {
    std::string services;
    for (const auto& u : d.props.services) services += (services.empty() ? "" : ",") + u.to_string();
    // Either sign is enough: the service in the advertisement, or a supported name when the
    // service is not listed.
    const bool advertises =
        std::find(d.props.services.begin(), d.props.services.end(), service_uuid()) != d.props.services.end();
    const bool sensor = advertises || (d.props.local_name && is_supported_ble_device_name(*d.props.local_name));
    sensors += sensor ? 1 : 0;
    // The strings made by std::to_string live until the end of the whole printf call, so their
    // c_str() pointers remain valid for it.
    std::printf("device %s name=%s rssi=%s services=%s sensor=%s\n", d.address.c_str(),
                d.props.local_name ? d.props.local_name->c_str() : "-",
                d.props.rssi ? std::to_string(*d.props.rssi).c_str() : "-", services.empty() ? "-" : services.c_str(),
                sensor ? "yes" : "no");
  }
  std::printf("summary devices=%zu sensors=%d\n", lines.size(), sensors);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool sensor_filter = false;
  // Arguments are handled from left to right: help returns as soon as it is reached, a wrong
  // argument before it has already ended the run, and a repeated --seconds keeps the last value.
  // --seconds as the final argument has no value to take and falls through to the usage.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      return help();
    } else if (a == "--sensor-filter") {
      sensor_filter = true;
    } else if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // A character left over after the number, as in "10s", is refused. A number too large for
      // long is clamped by strtol to its limit and so fails the 3600 check.
      if (!end || *end || n < 0 || n > 3600) return usage();
      seconds = static_cast<int>(n);
    } else {
      return usage();
    }
  }
  asio::io_context io;
  int status = 1;
  // An exception that escapes the coroutine counts as status 1. Stopping the context makes run()
  // return even if the backend still has work queued on it.
  asio::co_spawn(io, probe(io, seconds, sensor_filter), [&](std::exception_ptr e, int s) {
    status = e ? 1 : s;
    io.stop();
  });
  io.run();
  // _Exit does not flush stdio buffers, so without this line output to a pipe or file could be
  // lost.
  std::fflush(stdout);
  // The bus thread may still hold a call; leave without running destructors.
  std::_Exit(status);
}
