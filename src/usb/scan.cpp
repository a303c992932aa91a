#include "usb/scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "usb/connection_events.hpp"
#include "usb/reader.hpp"
#include "usb/serial_port.hpp"
#include "usb/usb_log.hpp"

namespace quillmoor::usb {
namespace {

struct UsbProbeReport {
  std::string port_name;
  std::string label;
  std::size_t index = 0;
  Result<UsbOpenedPort> outcome;
};

// Many probes send, the scan receives until its window closes. A report sent after that is
// dropped here, which closes its port.
class ProbeChannel {
 public:
  explicit ProbeChannel(std::size_t senders) : senders_(senders) {}

  void send(UsbProbeReport report) {
    std::optional<UsbProbeReport> dropped;
    {
      std::lock_guard lock(mutex_);
      --senders_;
      if (listening_) reports_.push_back(std::move(report));
      else
        dropped.emplace(std::move(report));
    }
    cv_.notify_all();
  }

  // Called by a probe whose thread never started: it will not send.
  void sender_gone() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    cv_.notify_all();
  }

  // The next report, or nothing when the deadline passed or no sender is left.
  std::optional<UsbProbeReport> receive(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !reports_.empty() || senders_ == 0; });
    if (reports_.empty()) return std::nullopt;
    UsbProbeReport r = std::move(reports_.front());
    reports_.pop_front();
    return r;
  }

  // Stops listening; reports already queued are closed with the returned list.
  std::deque<UsbProbeReport> close() {
    std::lock_guard lock(mutex_);
    listening_ = false;
    return std::move(reports_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<UsbProbeReport> reports_;
  std::size_t senders_;
  bool listening_ = true;
};

int kind_rank(std::string_view type) {
  if (type == kPortTypeUsb) return 0;
  if (type == kPortTypePci) return 2;
  if (type == kPortTypeBluetooth) return 3;
  return 1;
}

void run_usb_connect_attempt(const std::string& port_name, const std::string& label, SteadyClock::time_point deadline,
                             std::size_t index, const std::shared_ptr<ProbeChannel>& channel,
                             const HandshakeTiming& timing) {
  auto outcome = try_connect_usb_port(port_name, deadline, timing);
  channel->send(UsbProbeReport{port_name, label, index, std::move(outcome)});
}

// The window shows only the command's error: a port the user may not open says there how to
// mend it, since no retry can.
std::string not_found_text(const UsbConnectResult& result) {
  std::string text(kUsbNotFound);
  for (const auto& port : result.failedPorts)
    if (auto fix = serial_permission_fix(port)) text += fmt::format("\n串口 {}：{}", port, *fix);
  return text;
}

}  // namespace

std::string usb_port_type_label(const UsbPortInfo& port) {
  if (port.portType == kPortTypeUsb)
    return fmt::format("usb vid={:04x} pid={:04x} serial={}", port.vid.value_or(0), port.pid.value_or(0),
                       port.serialNumber.value_or("-"));
  if (port.portType == kPortTypePci || port.portType == kPortTypeBluetooth) return port.portType;
  return std::string(kPortTypeUnknown);
}

std::size_t usb_capacity(std::optional<std::uint64_t> max_devices) {
  if (!max_devices) return 4;
  if (*max_devices == 0) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*max_devices, 4));
}

UsbDeviceInfo register_usb_connection(const App& app, UsbAppState state, UsbOpenedPort opened) {
  UsbConnection connection;
  connection.info = opened.info;
  connection.writer = std::make_shared<UsbWriter>(std::move(opened.writer));
  connection.stop_flag = std::make_shared<ReaderControl>();
  connection.token = state.link->next_token.fetch_add(1);
  const UsbDeviceInfo info = connection.info;
  auto control = connection.stop_flag;

  std::optional<UsbConnection> replaced;
  {
    // The reader starts and the entry goes in under one lock, so a reader that fails at once
    // always finds its own entry to remove. Starting a thread is no I/O.
    std::lock_guard lock(state.link->connections_mutex);
    start_usb_reader(UsbReaderStart{&app, info, std::move(opened.reader), control, state, connection.token});
    auto [it, inserted] = state.link->connections.try_emplace(info.id);
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(connection);
  }
  if (replaced) {
    // Retire the older connection of the same id: its reader ends silently and its port
    // closes, instead of living on unreachable.
    replaced->stop_flag->stop.store(true);
    CheckedMutex::Guard guard(replaced->writer->lock);
    replaced->writer->port.close();
  }
  replaced.reset();

  emit_usb_connection_state(app, info, true, "connected");
  control->mark_announced();
  log_usb_stage("connect_ok", fmt::format("id={} port={}", info.id, info.portName));
  return info;
}

Result<UsbConnectResult> scan_and_connect_usb(const App& app, UsbAppState state, std::size_t capacity,
                                              const UsbScanOptions& options) {
  std::lock_guard scan_guard(state.link->scan_lock);

  auto listed = options.list_ports ? options.list_ports() : list_serial_ports();
  if (!listed) return errf("枚举 USB 串口失败: {}", listed.error());

  std::vector<std::string> connected_ports;
  std::map<std::string, std::string> connected_before;  // device id -> its port
  std::size_t current = 0;
  {
    std::lock_guard lock(state.link->connections_mutex);
    current = state.link->connections.size();
    for (const auto& [id, connection] : state.link->connections) {
      connected_ports.push_back(connection.info.portName);
      connected_before.emplace(id, connection.info.portName);
    }
  }
  std::size_t remaining = current >= capacity ? 0 : capacity - current;

  std::vector<UsbPortInfo> candidates;
  for (auto& port : *listed)
    if (std::find(connected_ports.begin(), connected_ports.end(), port.portName) == connected_ports.end())
      candidates.push_back(std::move(port));
  std::stable_sort(candidates.begin(), candidates.end(), [](const UsbPortInfo& a, const UsbPortInfo& b) {
    return kind_rank(a.portType) < kind_rank(b.portType);
  });

  auto channel = std::make_shared<ProbeChannel>(candidates.size());
  // Whatever happens below, the channel stops listening before the scan lock is released.
  struct CloseOnExit {
    ProbeChannel& channel;
    ~CloseOnExit() { channel.close(); }
  } close_on_exit{*channel};

  const auto start = SteadyClock::now();
  const auto deadline = start + options.window;
  log_usb_stage("scan_window_start",
                fmt::format("candidates={} current_connected={} remaining_capacity={} window_ms={}", candidates.size(),
                            current, remaining, options.window.count()));

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::string label = usb_port_type_label(candidates[i]);
    try {
      LinkThreadTicket ticket(state.link);
      std::thread([name = candidates[i].portName, label = std::move(label), deadline, i, channel,
                   timing = options.handshake, ticket = std::move(ticket)] {
        run_usb_connect_attempt(name, label, deadline, i, channel, timing);
      }).detach();
    } catch (...) {
      for (std::size_t rest = i; rest < candidates.size(); ++rest) channel->sender_gone();
      throw;
    }
  }

  std::vector<UsbProbeReport> kept;
  while (kept.size() < candidates.size()) {
    if (SteadyClock::now() >= deadline) break;
    auto report = channel->receive(deadline);
    if (!report) break;
    kept.push_back(std::move(*report));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const UsbProbeReport& a, const UsbProbeReport& b) { return a.index < b.index; });

  UsbConnectResult result;
  std::vector<UsbOpenedPort> winners;
  for (UsbProbeReport& report : kept) {
    if (!report.outcome) {
      log_usb_stage("connect_skip",
                    fmt::format("port={} type={} error={}", report.port_name, report.label, report.outcome.error()));
      result.failedPorts.push_back(report.port_name);
      result.errors[report.port_name] = report.outcome.error();
    } else if (auto known = connected_before.find(report.outcome->info.id); known != connected_before.end()) {
      // A stale port name may lead to another module answering with the identity of one that
      // is already linked: the live link stays, the newcomer is closed.
      std::string error =
          fmt::format("设备 {} 已通过 {} 连接，该端口应答了相同的设备标识，未接入", known->first, known->second);
      log_usb_stage("connect_skip", fmt::format("port={} type={} error={}", report.port_name, report.label, error));
      result.failedPorts.push_back(report.port_name);
      result.errors[report.port_name] = std::move(error);
    } else {
      winners.push_back(std::move(report.outcome).value());
    }
  }
  for (UsbOpenedPort& winner : winners) {
    if (remaining == 0) break;  // the rest close with `winners`, reported nowhere
    --remaining;
    result.connected.push_back(register_usb_connection(app, state, std::move(winner)));
  }
  winners.clear();

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  log_usb_stage("scan_window_done", fmt::format("elapsed_ms={} connected={} failed={}", elapsed,
                                                result.connected.size(), result.failedPorts.size()));
  if (result.connected.empty()) return err(not_found_text(result));
  return result;
}

Result<UsbConnectResult> connect_usb_device(App& app, UsbAppState& state, std::optional<std::uint64_t> max_devices) {
  try {
    return scan_and_connect_usb(app, state, usb_capacity(max_devices));
  } catch (const std::exception& e) {
    return errf("USB 连接任务失败: {}", e.what());
  }
}

}  // namespace quillmoor::usb
