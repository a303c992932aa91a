#pragma once
// A simulated sensor module on a pseudo-terminal: the host opens the slave side like any
// serial port. It answers the hello handshake as scripted, sends whatever a test queues, and
// records what the host sent. Raw on both ends from creation, so bytes pass unchanged.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmoor::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct SimScript {
  // The reply's JSON text; nothing means the module never answers.
  std::optional<std::string> hello_reply;
  int answer_on = 1;  // answers the Nth hello and every later one
  std::chrono::milliseconds reply_delay{0};
  std::string line_end = "\n";  // "" sends the reply without a line end
  Bytes before_reply;           // noise or frames sent just ahead of the reply
};

// A reply of a supported pH module with the given id.
std::string ph_hello(std::string_view id = "PHUSB_A1B2C3D4E5F6", std::string_view extra = "");

class SimModule {
 public:
  explicit SimModule(SimScript script = {});
  ~SimModule();
  SimModule(const SimModule&) = delete;
  SimModule& operator=(const SimModule&) = delete;

  // The slave's path, the port name the host opens.
  const std::string& path() const { return path_; }

  // Queued and written by the module's thread as the pty takes them, after `delay`.
  void send(const Bytes& bytes, std::chrono::milliseconds delay = {});
  void send(std::string_view text, std::chrono::milliseconds delay = {}) { send(bytes_of(text), delay); }
  // The bytes in pieces of the given sizes (the rest in one last piece), `gap` apart.
  void send_split(const Bytes& bytes, const std::vector<std::size_t>& pieces, std::chrono::milliseconds gap);

  // Stops draining what the host writes (a module that hangs), or resumes.
  void set_reading(bool reading);
  // Closes the master side: the host sees a hang-up.
  void hangup();

  std::string received() const;
  std::vector<std::string> received_lines() const;  // LF-ended lines, CR and LF removed
  int hellos() const;
  // How often a host that had sent bytes closed the port again.
  int host_closes() const;

  // Polls until `condition` holds; the bound is only reached when something is wrong.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  void run();
  void on_received(const std::uint8_t* data, std::size_t n);

  SimScript script_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;  // held until the host's first bytes, so the host's close shows later
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  struct Pending {
    Bytes bytes;
    std::chrono::steady_clock::time_point not_before;
  };
  std::deque<Pending> outbox_;
  std::string received_;
  std::size_t line_start_ = 0;
  std::vector<std::string> lines_;
  int hellos_ = 0;
  int host_closes_ = 0;
  bool host_open_ = false;
  bool reading_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quillmoor::test
