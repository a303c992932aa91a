#include "usb/handshake.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "protocols/frame_builder.hpp"
#include "support/child_test.hpp"
#include "usb_fixture.hpp"

namespace quillmoor::test {
namespace {

// The handshake's own attempt lines for one port (the runtime log may echo each behind a level
// tag). A pseudo-terminal is a machine-wide name: another program probing a port it knew by that
// name (now this one) adds hellos the module counts, so attempts are counted here instead.
int handshake_attempts(const std::string& stderr_text, const std::string& port) {
  const std::string log = "\n" + stderr_text;
  const std::string line = "\n[USB] stage=handshake_try port=" + port + " attempt=";
  int attempts = 0;
  for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++attempts;
  return attempts;
}

class HandshakeOnPty : public UsbLinkFixture {};

TEST_F(HandshakeOnPty, ScriptedRepliesAreAccepted) {
  const Frame batch = build_batch({.raw = {1, 2}});
  Bytes noise = bytes_of("boot v1.2 \x01\x02 ok\r\n");
  noise.insert(noise.end(), batch.begin(), batch.end());
  const struct {
    const char* what;
    SimScript script;
    int hellos;
  } cases[] = {
      {"the first hello", {.hello_reply = ph_hello()}, 1},
      {"the second hello", {.hello_reply = ph_hello(), .answer_on = 2}, 2},
      {"late within the attempt", {.hello_reply = ph_hello(), .reply_delay = 60ms}, 1},
      {"without LF (tail test)", {.hello_reply = ph_hello(), .line_end = ""}, 1},
      {"with CR LF", {.hello_reply = ph_hello(), .line_end = "\r\n"}, 1},
      {"after noise and a frame", {.hello_reply = ph_hello(), .before_reply = noise}, 1},
  };
  // A reply wait far above the module's 60 ms delay, so "late" stays within its attempt when
  // the machine is busy; the settle and the pause stay short.
  auto timing = fast();
  timing.reply_wait = 2000ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimModule sim(c.script);
    ::testing::internal::CaptureStderr();
    auto opened = usb::try_connect_usb_port(sim.path(), Clock::now() + 10000ms, timing);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->info.id, "usb-PHUSB_A1B2C3D4E5F6");
    EXPECT_EQ(opened->info.portName, sim.path());
    EXPECT_EQ(handshake_attempts(log, sim.path()), c.hellos) << log;
    EXPECT_EQ(sim.received_lines().front(), R"({"cmd":"hello"})");
  }
}

// Real constants: a settle pause, then an attempt about every 0.77 s while more than 60 ms
// remain, so three or four hellos fit into a 3 s window. The hellos are counted from the
// handshake's own attempt lines: a pseudo-terminal is a machine-wide name, and another
// program probing a port it knew by that name (now this one) adds hellos of its own.
TEST_F(HandshakeOnPty, SilentModuleGetsThreeOrFourHellosAndTheLastAttemptText) {
  SimModule sim;
  const auto deadline = Clock::now() + 3000ms;
  ::testing::internal::CaptureStderr();
  auto opened = usb::try_connect_usb_port(sim.path(), deadline);
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deadline).count();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened.ok());
  const int attempts = handshake_attempts(log, sim.path());
  EXPECT_GE(attempts, 3) << log;
  EXPECT_LE(attempts, 4) << log;
  EXPECT_EQ(opened.error(), fmt::format("第 {} 次握手超时，未收到 hello", attempts));
  // Every attempt's hello reached the module.
  EXPECT_TRUE(sim.wait_until([&] { return sim.hellos() >= attempts; })) << sim.hellos() << " hellos";
  // A read begun before the deadline may take its time-out; another attempt would take 650 ms.
  EXPECT_LT(late, 600);
}

TEST_F(HandshakeOnPty, FailuresEndWithTheirTexts) {
  SimModule unsupported({.hello_reply = R"({"type":"hello","id":"PHUSB_A1B2C3D4E5F6","name":"PHMeter_USB2"})"});
  auto start = Clock::now();
  auto r = usb::try_connect_usb_port(unsupported.path(), Clock::now() + 20000ms, fast());
  EXPECT_EQ(r.error(), "不支持的 USB 传感器名称: PHMeter_USB2");
  EXPECT_LT(ms_since(start), 8000);  // at once, not at the deadline
  EXPECT_EQ(unsupported.hellos(), 1);

  SimModule quiet;
  EXPECT_EQ(usb::try_connect_usb_port(quiet.path(), Clock::now() - 1ms, fast()).error(), "USB 扫描窗口已结束");
  EXPECT_EQ(usb::try_connect_usb_port("/dev/qm-no-such-port", Clock::now() + 1s, fast()).error(),
            "打开串口 /dev/qm-no-such-port 失败: No such file or directory");
  EXPECT_EQ(usb::try_connect_usb_port("/dev/null", Clock::now() + 1s, fast()).error(),
            "打开串口 /dev/null 失败: not a serial terminal");
}

TEST_F(HandshakeOnPty, HangUpMidHandshakeEndsAtOnce) {
  SimModule sim;
  std::thread unplug([&] {
    sim.wait_until([&] { return sim.hellos() >= 1; });
    sim.hangup();
  });
  auto start = Clock::now();
  auto r = usb::try_connect_usb_port(sim.path(), Clock::now() + 20000ms, fast());
  unplug.join();
  EXPECT_EQ(r.error(), "USB 握手读取失败: port hung up");
  EXPECT_LT(ms_since(start), 8000);  // at once, not at the deadline
}

// The child: opens the port it is given as the unprivileged user "nobody".
TEST(SerialPermissionChild, DISABLED_OpenAsAnotherUser) {
  const char* port = std::getenv("QUILLMOOR_PERMISSION_PORT");
  if (!port) GTEST_SKIP() << "runs only as the child of the permission test";
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
  auto r = usb::try_connect_usb_port(port, Clock::now() + 1s);
  std::fprintf(stderr, "result=%s\n", r.ok() ? "ok" : r.error().c_str());
  // The scan's own answer is what the window shows.
  FakeHost host;
  App app{host};
  usb::UsbAppState state;
  usb::UsbScanOptions options;
  options.window = 1000ms;
  options.list_ports = [p = std::string(port)]() -> Result<std::vector<usb::UsbPortInfo>> {
    return std::vector<usb::UsbPortInfo>{{.portName = p, .portType = "usb"}};
  };
  auto scan = usb::scan_and_connect_usb(app, state, 4, options);
  std::fprintf(stderr, "scan=%s\n", scan.ok() ? "ok" : scan.error().c_str());
  _exit(0);
}

// Joining the group is advised only where the group's bits give reading and writing; the
// owner's bits decide for the owner. The child runs as "nobody", in no group.
TEST(SerialPermission, APortTheUserMayNotOpenLogsThePortTheErrorAndWhatWouldOpenIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user; this run is uid " << ::geteuid();
  SimModule sim;
  struct stat st {};
  ASSERT_EQ(::stat(sim.path().c_str(), &st), 0);
  const group* owner = ::getgrgid(st.st_gid);
  ASSERT_NE(owner, nullptr);
  const std::string tty_group = owner->gr_name;
  const std::string join = "当前用户没有该串口的读写权限：请把用户加入拥有该设备的用户组 " + tty_group +
                           "（sudo usermod -aG " + tty_group + " $USER），然后注销并重新登录";
  auto closed = [](const std::string& user, const std::string& group, const char* mode) {
    return "当前用户没有该串口的读写权限：该设备（所有者 " + user + "，用户组 " + group + "，权限 " + mode +
           "）不对当前用户开放读写，加入用户组也无法打开；请让管理员修改该设备的权限";
  };
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string fix;
  } cases[] = {
      {0, st.st_gid, 0660, join},
      {0, st.st_gid, 0620, closed("root", tty_group, "0620")},  // a pseudo-terminal as made: the group only writes
      {0, st.st_gid, 0640, closed("root", tty_group, "0640")},
      {0, 0, 0600, closed("root", "root", "0600")},
      {65534, st.st_gid, 0060, closed("nobody", tty_group, "0060")},  // the owner gets the owner's bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fix);
    ASSERT_EQ(::chown(sim.path().c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(sim.path().c_str(), c.mode), 0);
    const std::string err_path =
        (std::filesystem::temp_directory_path() / ("quillmoor-permission-" + std::to_string(::getpid()))).string();
    const pid_t pid = spawn_child_test("SerialPermissionChild.DISABLED_OpenAsAnotherUser",
                                       {"QUILLMOOR_PERMISSION_PORT=" + sim.path()}, err_path);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream in(err_path);
    const std::string err{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(err_path);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << err;
    EXPECT_NE(
        err.find("[USB] stage=port_open_failed port=" + sim.path() + " error=Permission denied fix=" + c.fix + "\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("result=打开串口 " + sim.path() + " 失败: Permission denied\n"), std::string::npos) << err;
    EXPECT_NE(err.find("scan=" + std::string(usb::kUsbNotFound) + "\n串口 " + sim.path() + "：" + c.fix + "\n"),
              std::string::npos)
        << err;
  }
  ASSERT_EQ(::chown(sim.path().c_str(), st.st_uid, st.st_gid), 0);
  ASSERT_EQ(::chmod(sim.path().c_str(), st.st_mode & 07777), 0);
}

}  // namespace
}  // namespace quillmoor::test
