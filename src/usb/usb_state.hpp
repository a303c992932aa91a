#pragma once
// The managed state of the USB link: one shared handle to the connection map and the scan
// lock. Start-up creates it once and registers it; commands, probes and readers hold copies.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/checked_mutex.hpp"
#include "usb/identity.hpp"
#include "usb/serial_port.hpp"

namespace quillmoor::usb {

// The write side of one open port; every write to the module takes `lock`.
struct UsbWriter {
  CheckedMutex lock;
  SerialPort port;
  explicit UsbWriter(SerialPort p) : port(std::move(p)) {}
};

// What the disconnect path and the registration share with a connection's reader.
struct ReaderControl {
  std::atomic<bool> stop{false};

  // Set once the connection has been announced, so a reader that drops out at once never
  // reports the end before the interface heard of the start.
  void mark_announced();
  void wait_announced(std::chrono::milliseconds at_most);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool announced_ = false;
};

struct UsbConnection {
  UsbDeviceInfo info;
  std::shared_ptr<UsbWriter> writer;
  std::shared_ptr<ReaderControl> stop_flag;
  // Tells this connection apart from a later one under the same id.
  std::uint64_t token = 0;
};

struct UsbLink {
  std::mutex connections_mutex;
  std::unordered_map<std::string, UsbConnection> connections;
  std::mutex scan_lock;  // held for a whole scan window
  std::atomic<std::uint64_t> next_token{1};

  // Probe and reader threads are detached; they are counted so a test can wait for them.
  void thread_started();
  void thread_ended();
  bool wait_for_threads(std::chrono::milliseconds at_most);

 private:
  std::mutex threads_mutex_;
  std::condition_variable threads_cv_;
  int live_threads_ = 0;
};

struct UsbAppState {
  std::shared_ptr<UsbLink> link = std::make_shared<UsbLink>();
};

inline std::shared_ptr<UsbAppState> new_usb_app_state() { return std::make_shared<UsbAppState>(); }

// Held by a detached thread for its whole life.
class LinkThreadTicket {
 public:
  explicit LinkThreadTicket(std::shared_ptr<UsbLink> link) : link_(std::move(link)) { link_->thread_started(); }
  ~LinkThreadTicket() {
    if (link_) link_->thread_ended();
  }
  LinkThreadTicket(LinkThreadTicket&& o) noexcept : link_(std::move(o.link_)) {}
  LinkThreadTicket(const LinkThreadTicket&) = delete;
  LinkThreadTicket& operator=(const LinkThreadTicket&) = delete;
  LinkThreadTicket& operator=(LinkThreadTicket&&) = delete;

 private:
  std::shared_ptr<UsbLink> link_;
};

}  // namespace quillmoor::usb
