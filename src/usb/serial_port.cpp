#include "usb/serial_port.hpp"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quillmoor::usb {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Raw bytes both ways: without this the terminal echoes, maps CR to LF and takes 0x11/0x13
// (0x11 is the preview frame type) as flow control.
Result<void> configure_raw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return err(errno_text(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return err(errno_text(errno));
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return err(errno_text(errno));
  return {};
}

}  // namespace

Result<SerialPort> SerialPort::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(errno_text(errno));
  SerialPort port(fd);
  if (!::isatty(fd)) return err("not a serial terminal");
  QM_TRY(configure_raw(fd));
  return port;
}

std::optional<std::string> serial_permission_fix(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (::access(path.c_str(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM)) return std::nullopt;
  auto name_of_group = [](gid_t gid) {
    struct group g {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found && found->gr_name)
      return std::string(found->gr_name);
    return std::to_string(gid);
  };
  auto name_of_user = [](uid_t uid) {
    struct passwd p {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &p, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
      return std::string(found->pw_name);
    return std::to_string(uid);
  };
  const std::string group = name_of_group(st.st_gid);
  // Its owner is judged by the owner's bits alone: for the owner, joining the group changes
  // nothing. For anyone else the group's bits must grant both reading and writing.
  const bool group_opens = ::geteuid() != st.st_uid && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  if (group_opens)
    return fmt::format(
        "当前用户没有该串口的读写权限：请把用户加入拥有该设备的用户组 {0}"
        "（sudo usermod -aG {0} $USER），然后注销并重新登录",
        group);
  return fmt::format(
      "当前用户没有该串口的读写权限：该设备（所有者 {}，用户组 {}，权限 {:04o}）不对当前用户开放读写，"
      "加入用户组也无法打开；请让管理员修改该设备的权限",
      name_of_user(st.st_uid), group, st.st_mode & 07777);
}

Result<SerialPort> SerialPort::clone() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return err(errno_text(errno));
  return SerialPort(fd);
}

ReadOutcome SerialPort::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) const {
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    if (errno == EINTR) return {};
    return {ReadOutcome::Kind::error, 0, errno_text(errno)};
  }
  if (ready == 0) return {};
  if (p.revents & POLLNVAL) return {ReadOutcome::Kind::error, 0, "invalid port handle"};
  if (!(p.revents & POLLIN)) {
    if (p.revents & POLLHUP) return {ReadOutcome::Kind::error, 0, "port hung up"};
    if (p.revents & POLLERR) return {ReadOutcome::Kind::error, 0, "port error"};
    return {};
  }
  ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
  if (n > 0) return {ReadOutcome::Kind::data, static_cast<std::size_t>(n), {}};
  const bool hung_up = (p.revents & POLLHUP) != 0;
  if (n == 0) return {ReadOutcome::Kind::error, 0, hung_up ? "port hung up" : "end of stream"};
  if (errno == EAGAIN || errno == EINTR) return {};
  if (hung_up && errno == EIO) return {ReadOutcome::Kind::error, 0, "port hung up"};
  return {ReadOutcome::Kind::error, 0, errno_text(errno)};
}

Result<void> SerialPort::write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return err(errno_text(errno));
    // Full: wait for room, but not forever; a module that stops reading must not hang us.
    pollfd p{fd_.get(), POLLOUT, 0};
    int left = remaining_ms(deadline);
    if (left == 0) return err("write timed out");
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno != EINTR) return err(errno_text(errno));
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
      return err(p.revents & POLLNVAL ? "invalid port handle" : "port hung up");
  }
  return {};
}

Result<void> SerialPort::flush(std::chrono::milliseconds timeout) const {
  // tcdrain alone waits as long as the device holds unsent bytes, forever for an adapter whose
  // module stopped reading; wait for the output queue with a bound first.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int queued = 0;
    // Without the queue's size there is no bound on tcdrain, so the failure is the answer.
    if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (queued <= 0) break;
    if (Clock::now() >= deadline) return err("flush timed out");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (::tcdrain(fd_.get()) != 0) {
    if (errno != EINTR) return err(errno_text(errno));
  }
  return {};
}

}  // namespace quillmoor::usb
