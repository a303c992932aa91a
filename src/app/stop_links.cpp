#include "app/stop_links.hpp"

#include <future>
#include <memory>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "ble/ble_state.hpp"
#include "ble/commands.hpp"
#include "core/runtime.hpp"
#include "usb/usb_state.hpp"
#include "usb/writes.hpp"

namespace quillmoor::app {

void stop_links(App& app, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::future<Result<void>> ble_stopped;
  if (auto ble = app.states.get<ble::BleAppState>())
    ble_stopped = asio::co_spawn(Runtime::shared().io(),
                                 ble::disconnect_ble_device(app, *ble, std::nullopt, "app_exit"), asio::use_future);
  std::future<void> usb_stopped;
  if (auto usb = app.states.get<usb::UsbAppState>()) {
    // Each module gets its farewell and a short pause; a stuck write must not hold the exit.
    std::packaged_task<void()> stop([&app, usb] { usb::disconnect_usb_blocking(app, *usb, std::nullopt, "app_exit"); });
    usb_stopped = stop.get_future();
    std::thread(std::move(stop)).detach();
  }
  if (ble_stopped.valid()) ble_stopped.wait_until(deadline);
  if (usb_stopped.valid()) usb_stopped.wait_until(deadline);
}

}  // namespace quillmoor::app
