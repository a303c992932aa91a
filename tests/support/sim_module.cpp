/*
 * Plays a serial device on a pseudo-terminal: the program under test opens the slave side by its
 * path while a thread serves the master side. That thread splits what arrives into lines, answers
 * hello commands as the script says and sends queued bytes when they fall due. Tests and thread
 * share the outbox, the received text and the counters under one mutex. The thread alone uses the
 * master descriptor while it runs, so it is stopped and joined before that descriptor is closed.
 */
#include "support/sim_module.hpp"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillmoor::test {

using Clock = std::chrono::steady_clock;

// The extra text goes in unescaped just before the closing brace, so it has to bring its own
// leading comma when it adds a field.
std::string ph_hello(std::string_view id, std::string_view extra) {
  return fmt::format(R"({{"type":"hello","id":"{}","name":"PHMeter_USB","protocol":"json-line"{}}})", id, extra);
}

SimModule::SimModule(SimScript script) : script_(std::move(script)) {
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CREAD | CLOCAL;
  ::cfsetispeed(&raw, B115200);
  ::cfsetospeed(&raw, B115200);
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Started last, because run() needs the descriptors and their flags in place.
  thread_ = std::thread([this] { run(); });
}

SimModule::~SimModule() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

// The outbox is served strictly from the front, so an entry with a long delay also holds back
// those queued after it.
void SimModule::send(const Bytes& bytes, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  outbox_.push_back({bytes, Clock::now() + delay});
}

// Ten bytes with pieces {3, 4} and a gap of 20 ms go out as 3 at once, 4 after 20 ms and the
// remaining 3 after 40 ms. Sizes beyond the end are ignored.
void SimModule::send_split(const Bytes& bytes, const std::vector<std::size_t>& pieces, std::chrono::milliseconds gap) {
  std::lock_guard lock(mutex_);
  auto at = Clock::now();
  std::size_t pos = 0;
  for (std::size_t size : pieces) {
    if (pos >= bytes.size()) break;
    std::size_t n = std::min(size, bytes.size() - pos);
    outbox_.push_back({Bytes(bytes.begin() + pos, bytes.begin() + pos + n), at});
    pos += n;
    at += gap;
  }
  if (pos < bytes.size()) outbox_.push_back({Bytes(bytes.begin() + pos, bytes.end()), at});
}

void SimModule::set_reading(bool reading) {
  std::lock_guard lock(mutex_);
  reading_ = reading;
}

// The destructor may still run afterwards: the thread is no longer joinable and master_ is -1, so
// neither is dealt with twice.
void SimModule::hangup() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::string SimModule::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> SimModule::received_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int SimModule::hellos() const {
  std::lock_guard lock(mutex_);
  return hellos_;
}

int SimModule::host_closes() const {
  std::lock_guard lock(mutex_);
  return host_closes_;
}

// The mutex is not held here, so the condition may call the getters that lock it. The check after
// the deadline catches a change made during the last sleep.
bool SimModule::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Called with the mutex held.
void SimModule::on_received(const std::uint8_t* data, std::size_t n) {
  received_.append(reinterpret_cast<const char*>(data), n);
  // line_start_ marks the first unfinished line, so a command split over two reads is recognised
  // once its line feed arrives.
  for (std::size_t nl; (nl = received_.find('\n', line_start_)) != std::string::npos;) {
    std::string line;
    for (std::size_t i = line_start_; i < nl; ++i)
      if (received_[i] != '\r') line += received_[i];
    line_start_ = nl + 1;
    if (line == R"({"cmd":"hello"})") {
      ++hellos_;
      // With answer_on at 3, the first two hellos stay unanswered and the third and later ones get
      // the reply.
      if (script_.hello_reply && hellos_ >= script_.answer_on) {
        Bytes reply = script_.before_reply;
        const std::string text = *script_.hello_reply + script_.line_end;
        reply.insert(reply.end(), text.begin(), text.end());
        outbox_.push_back({std::move(reply), Clock::now() + script_.reply_delay});
      }
    }
    lines_.push_back(std::move(line));
  }
}

void SimModule::run() {
  std::uint8_t buf[4096];
  while (!stop_) {
    bool reading, writable_due;
    {
      std::lock_guard lock(mutex_);
      reading = reading_;
      writable_due = !outbox_.empty() && outbox_.front().not_before <= Clock::now();
    }
    // Write readiness is asked for only when something is due; otherwise poll would return at
    // once, over and over.
    pollfd p{master_, static_cast<short>((reading ? POLLIN : 0) | (writable_due ? POLLOUT : 0)), 0};
    int ready = ::poll(&p, 1, 5);
    if (ready < 0) continue;
    // Bytes still unread are taken first, so a close is not counted before the last data of the
    // host.
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) {
      // No slave open: the host has closed the port (or not opened it yet).
      std::lock_guard lock(mutex_);
      // host_open_ is cleared here, so one close counts once although the hang-up shows in every
      // round until the host returns.
      if (host_open_ && slave_ < 0) {
        host_open_ = false;
        ++host_closes_;
      }
      // A hang-up makes poll return immediately; without the pause this loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (reading && (p.revents & POLLIN)) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        on_received(buf, static_cast<std::size_t>(n));
        host_open_ = true;
        // The first bytes prove that the host has the port open. Our own slave descriptor must go
        // now, since while it is open the host's close would not show as a hang-up.
        if (slave_ >= 0) {
          ::close(slave_);
          slave_ = -1;
        }
      }
    }
    if (writable_due && (p.revents & POLLOUT)) {
      std::lock_guard lock(mutex_);
      if (!outbox_.empty()) {
        Pending& front = outbox_.front();
        ssize_t n = ::write(master_, front.bytes.data(), front.bytes.size());
        if (n > 0) {
          // The write may take only part of the bytes; the rest stays at the front and goes out in
          // a later round, in order.
          front.bytes.erase(front.bytes.begin(), front.bytes.begin() + n);
          if (front.bytes.empty()) outbox_.pop_front();
        }
      }
    }
  }
}

}  // namespace quillmoor::test
