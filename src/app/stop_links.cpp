/*
 * Winds down the BLE and USB links side by side, BLE as a coroutine on the shared io context and
 * USB as a blocking call on a detached thread. The caller waits for both up to one deadline; work
 * that overruns is left running, not cancelled. The io context must therefore be running on
 * another thread, or the BLE wait uses up the whole bound.
 */
#include "app/stop_links.hpp"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "ble/ble_state.hpp"
#include "ble/commands.hpp"
#include "core/runtime.hpp"
#include "usb/usb_state.hpp"
#include "usb/writes.hpp"

namespace quillmoor::app {

// The futures are waited on but never read, so a failure and a timeout look alike to the caller.
// The work holds a reference to `app` and may outlast this call, so the App must outlive it.
void stop_links(App& app, std::chrono::milliseconds bound, std::string_view reason) {
  // One deadline covers both waits: with a bound of 3 s, if BLE takes 2 s, USB has 1 s left.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::future<Result<void>> ble_stopped;
  if (auto ble = app.states.get<ble::BleAppState>())
    ble_stopped =
        asio::co_spawn(Runtime::shared().io(), ble::disconnect_ble_device(app, *ble, std::nullopt, std::string(reason)),
                       asio::use_future);
  std::future<void> usb_stopped;
  if (auto usb = app.states.get<usb::UsbAppState>()) {
    // Each module gets its farewell and a short pause; a stuck write must not hold the exit.
    std::packaged_task<void()> stop(
        [&app, usb, why = std::string(reason)] { usb::disconnect_usb_blocking(app, *usb, std::nullopt, why); });
    // Taken before the task is moved into the thread, as a moved-from task has no future to give.
    usb_stopped = stop.get_future();
    std::thread(std::move(stop)).detach();
  }
  // A link kind without a registered state leaves its future empty, and waiting on an empty future
  // is undefined.
  if (ble_stopped.valid()) ble_stopped.wait_until(deadline);
  if (usb_stopped.valid()) usb_stopped.wait_until(deadline);
}

void stop_collecting_modules(App& app, std::chrono::milliseconds bound) {
  static constexpr std::string_view kStop = R"({"cmd":"stop_collecting"})";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::future<void> ble_stopped;
  if (auto ble = app.states.get<ble::BleAppState>()) {
    // The ids are copied out first, so the sends do not walk the live map while suspended; a
    // module connecting later is not told to stop.
    auto ids = ble->connections.with([](auto& c) {
      std::vector<std::string> out;
      for (const auto& [id, connection] : c) out.push_back(id);
      return out;
    });
    ble_stopped = asio::co_spawn(
        Runtime::shared().io(),
        // Parameters, not captures: they live in the coroutine's frame.
        [](std::shared_ptr<ble::BleAppState> state, std::vector<std::string> targets) -> asio::awaitable<void> {
          // One module after another: a failed send is ignored and the next is tried, but a slow
          // one delays those behind it.
          for (const auto& id : targets) (void)co_await ble::send_ble_command(*state, std::string(kStop), id);
        }(ble, std::move(ids)),
        asio::use_future);
  }
  std::future<void> usb_stopped;
  if (auto usb = app.states.get<usb::UsbAppState>()) {
    std::packaged_task<void()> stop([usb] { (void)usb::send_usb_command(*usb, std::string(kStop), std::nullopt); });
    usb_stopped = stop.get_future();
    std::thread(std::move(stop)).detach();
  }
  if (ble_stopped.valid()) ble_stopped.wait_until(deadline);
  if (usb_stopped.valid()) usb_stopped.wait_until(deadline);
}

}  // namespace quillmoor::app
