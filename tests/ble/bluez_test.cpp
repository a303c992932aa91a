// The BlueZ backend against a fake Bluetooth daemon on a private bus of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "ble/bluez/bluez_central.hpp"
#include "ble/identity.hpp"
#include "ble/timeout.hpp"

// POSIX leaves this declaration to the program. Children started by spawn receive this
// environment, so the fake daemon and the probe see the bus address that SetUp puts into it.
extern char** environ;

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ble::CentralEventKind;

// Properties of a fake sensor, appended to a "device" or "advertiser" command. It has both a
// sensor name and the service UUID that the scan filter asks for.
constexpr const char* kSensor =
    R"({"Name":"QM_PH_H_0001","Alias":"QM_PH_H_0001","RSSI":-50,"UUIDs":["4d690001-9c23-4b5f-a78f-3c45d9a1b2c3"]})";

// Starts argv[0], which must be a full path because posix_spawn does not search PATH. A descriptor
// of 0 or more replaces the child's stdin, stdout or stderr, and -1 leaves that stream inherited.
// The caller still owns the descriptors it passed and closes its own copies.
pid_t spawn(const std::vector<std::string>& argv, int in_fd = -1, int out_fd = -1, int err_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  // The pointers lead into the strings of argv, which outlives the call. The list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Terminates a child and waits until it is gone, so no zombie stays and its files can be removed.
// The pid becomes -1 afterwards, which makes a second call do nothing; the guard matters because
// kill with 0 or -1 would signal whole groups of processes.
void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

class BluezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds only the process id, so the tests of one process reuse the same path one
    // after another, each starting from an empty folder.
    dir_ = fs::temp_directory_path() / ("quillmoor-bluez-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path socket = dir_ / "bus";
    // The policy lets any client own any name, which the fake needs to appear as org.bluez. The
    // stream is a temporary that closes at the end of the statement, so the file is complete
    // before the bus daemon reads it.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    // With --nofork the bus daemon stays our direct child, so daemon_ is the process that end must
    // stop.
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file", (dir_ / "bus.conf").string()});
    // Waits for the socket for up to 3000 rounds of 10 ms, about 30 s, since the daemon needs a
    // moment to create it.
    for (int i = 0; i < 3000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(socket));
    // Set again for every test, because one test points the variable at a missing socket. It must
    // come before the fake or the probe is spawned, as they inherit it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    // The loop needs a thread of its own because run blocks the test thread on a future that only
    // the loop can complete.
    thread_ = std::thread([this] { io_.run(); });
    central_ = ble::bluez::make_bluez_central(io_);
  }

  // The loop must be stopped before the join: work_ keeps io_.run() from returning by itself, so
  // joining first would wait forever.
  void TearDown() override {
    stop_fake();
    end(daemon_);
    io_.stop();
    thread_.join();
    fs::remove_all(dir_);
  }

  // Starts the fake Bluetooth daemon with two pipes, commands going to its stdin and answers
  // coming from its stdout. Without own_name it is told not to claim its name on the bus.
  void start_fake(bool own_name = true) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::vector<std::string> argv = {"/usr/bin/python3", QUILLMOOR_FAKE_BLUEZ, "--journal", journal().string()};
    if (!own_name) argv.push_back("--no-name");
    fake_ = spawn(argv, in[0], out[1]);
    // The child has its own copies of these ends. If the test kept out[1] open, reading would
    // never reach the end of file after the fake exits.
    close(in[0]);
    close(out[1]);
    to_fake_ = fdopen(in[1], "w");
    from_fake_ = fdopen(out[0], "r");
    // Blocks until the fake reports that it is up, so a command or call made next does not race
    // its start.
    EXPECT_EQ(line(), "ready");
  }

  // Can be called without a running fake or twice, since the pid and both streams are reset;
  // TearDown relies on this for tests that never start one.
  void stop_fake() {
    end(fake_);
    if (to_fake_) fclose(to_fake_), to_fake_ = nullptr;
    if (from_fake_) fclose(from_fake_), from_fake_ = nullptr;
  }

  // Reads one answer without its line end. A closed pipe gives "<eof>", so the comparison in the
  // caller fails with readable text.
  std::string line() {
    char buf[512] = {};
    if (!fgets(buf, sizeof buf, from_fake_)) return "<eof>";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Sends one command and waits for its "ok", which keeps test and fake in step. The flush is
  // needed because a stream on a pipe is buffered and the fake would otherwise never see the
  // command. A failed assertion here leaves only this helper, not the test.
  void fake(const std::string& command) {
    fputs((command + "\n").c_str(), to_fake_);
    fflush(to_fake_);
    ASSERT_EQ(line(), "ok") << command;
  }

  fs::path journal() const { return dir_ / "journal.jsonl"; }

  // Reads the journal from its start on each call, so the result holds all calls of that name made
  // so far in the test, in order. A journal that does not exist yet gives an empty list.
  std::vector<nlohmann::json> calls(const std::string& name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(journal());
    for (std::string l; std::getline(in, l);) {
      auto j = nlohmann::json::parse(l);
      if (j["call"] == name) out.push_back(j);
    }
    return out;
  }

  // Runs the operation on the loop's thread and blocks the caller until it ends. It must not be
  // called from that thread, which would then wait for itself. There is no time limit, so an
  // operation that may hang is wrapped in with_timeout first.
  template <class T>
  T run(asio::awaitable<T> op) {
    // Results have no default value, which a future of asio needs: wrap them in an optional.
    return *asio::co_spawn(io_, ble::optional_of(std::move(op)), asio::use_future).get();
  }

  // The caller must have published an adapter, because the expectations report a failure without
  // returning and front needs an element.
  std::shared_ptr<ble::Adapter> first_adapter() {
    auto adapters = run(central_->adapters());
    EXPECT_TRUE(adapters.ok());
    EXPECT_FALSE(adapters.value().empty());
    return adapters.value().front();
  }

  // Waits for an event of the kind on the stream, skipping others.
  bool wait_event(const ble::EventStream& s, CentralEventKind kind, std::string id) {
    // Events that do not match are consumed, so waits on one stream must follow the order in which
    // the events arrive. The pause is taken only when the queue is empty.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (auto e = s->try_pop()) {
        if (e->kind == kind && e->peripheral_id == id) return true;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return false;
  }

  // Asks until `probe` holds: the daemon's signals reach the central in their own time.
  template <class F>
  bool until(F probe) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (probe()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, for a change that came during the final pause.
    return probe();
  }

  // Asks the adapter for a fresh list each time and gives null when the id is not in it. Ids are
  // in capitals, although the commands to the fake write addresses in small letters.
  ble::PeripheralHandle peripheral(const std::shared_ptr<ble::Adapter>& a, const std::string& id) {
    auto list = run(a->peripherals());
    for (auto& p : list.value())
      if (p->id() == id) return p;
    return nullptr;
  }

  // The kinds of the device's events up to the next adapter state change, which the test
  // causes after the change it looks at: the daemon's signals arrive in order.
  std::vector<CentralEventKind> kinds_until_marker(const ble::EventStream& s, const std::string& id) {
    std::vector<CentralEventKind> kinds;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      auto e = s->try_pop();
      if (!e) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // The marker ends the collection and is not part of it. Sorting makes the result independent
      // of the order within one advertisement, so an expected list must follow the order of the
      // enumerators.
      if (e->kind == CentralEventKind::adapter_state) {
        std::sort(kinds.begin(), kinds.end());
        return kinds;
      }
      EXPECT_EQ(e->peripheral_id, id);
      kinds.push_back(e->kind);
    }
    ADD_FAILURE() << "no adapter state change";
    return kinds;
  }

  // Publishes the adapter before the device on it, then connects before discovering, and leaves
  // the link up with its services resolved.
  ble::PeripheralHandle connected_sensor() {
    fake("adapter hci0 00:11:22:33:44:55");
    fake(std::string("device hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
    auto p = peripheral(first_adapter(), "AA:BB:CC:DD:EE:01");
    EXPECT_TRUE(p);
    EXPECT_TRUE(run(p->connect()).ok());
    EXPECT_TRUE(run(p->discover_services()).ok());
    return p;
  }

  fs::path dir_;
  pid_t daemon_ = -1, fake_ = -1;
  FILE* to_fake_ = nullptr;
  FILE* from_fake_ = nullptr;
  asio::io_context io_;
  // Keeps the loop running while nothing is queued, as between two calls of run.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  // Declared after io_, so it is destroyed before the loop it was made with.
  std::shared_ptr<ble::bluez::BluezCentral> central_;
};

// The same central is asked before and after the daemon appears, so an early failure must not
// stick. A daemon without adapters is a success with an empty list, not an error.
TEST_F(BluezTest, AdaptersErrorWithoutTheDaemonThenFoundWithoutARestart) {
  auto none = run(central_->adapters());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "org.freedesktop.DBus.Error.ServiceUnknown: The name org.bluez was not provided by any .service files");

  start_fake();
  auto empty = run(central_->adapters());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty.value().empty());

  fake("adapter hci1 00:11:22:33:44:66");
  fake("adapter hci0 00:11:22:33:44:55");
  // The fake daemon publishes them in its own time: ask until both are there.
  auto infos = run(central_->adapter_infos());
  for (auto until = std::chrono::steady_clock::now() + 20s;
       (!infos.ok() || infos.value().size() < 2) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    infos = run(central_->adapter_infos());
  }
  ASSERT_TRUE(infos.ok()) << infos.error();
  ASSERT_EQ(infos.value().size(), 2u);
  // hci1 was added first, yet hci0 comes first: the list is ordered by path.
  EXPECT_EQ(infos.value()[0].path, "/org/bluez/hci0");
  EXPECT_EQ(infos.value()[1].address, "00:11:22:33:44:66");
}

TEST_F(BluezTest, NoSystemBusIsAnErrorNotACrash) {
  // The central already exists but has made no call yet. That this change still takes effect shows
  // that the bus is reached on first use, not on construction.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "missing").string()).c_str(), 1);
  auto r = run(central_->adapters());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("cannot reach the system bus: ")) << r.error();
}

TEST_F(BluezTest, ScanSetsTheFilterAndReportsDevicesByAddressAndName) {
  start_fake();
  fake("adapter hci0 00:11:22:33:44:55");
  fake(std::string("advertiser hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
  fake("advertiser hci0 aa:bb:cc:dd:ee:02 {\"RSSI\":-70}");
  auto a = first_adapter();
  // Both streams are opened before the scan starts so that they miss no discovery. Each gets its
  // own events: both report device 02 below, and neither takes them from the other.
  auto events = run(a->events()).value();
  auto second = run(a->events()).value();

  ASSERT_TRUE(run(a->start_scan({ble::service_uuid()})).ok());
  // Our own session already running counts as started.
  ASSERT_TRUE(run(a->start_scan({})).ok());
  EXPECT_TRUE(wait_event(events, CentralEventKind::discovered, "AA:BB:CC:DD:EE:01"));
  EXPECT_TRUE(wait_event(second, CentralEventKind::discovered, "AA:BB:CC:DD:EE:02"));
  EXPECT_TRUE(wait_event(events, CentralEventKind::updated, "AA:BB:CC:DD:EE:02"));

  auto filters = calls("SetDiscoveryFilter");
  // Each start sets the filter anew, even while a session is running. The second has no UUIDs, so
  // the restriction of the first is dropped.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0]["filter"],
            nlohmann::json::parse(
                R"({"Transport":"le","DuplicateData":true,"UUIDs":["4d690001-9c23-4b5f-a78f-3c45d9a1b2c3"]})"));
  EXPECT_EQ(filters[1]["filter"], nlohmann::json::parse(R"({"Transport":"le","DuplicateData":true})"));

  auto list = run(a->peripherals()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->id(), "AA:BB:CC:DD:EE:01");
  auto named = run(list[0]->properties()).value();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->local_name, "QM_PH_H_0001");
  EXPECT_EQ(named->services, std::vector<ble::Uuid>{ble::service_uuid()});
  ASSERT_TRUE(named->rssi);
  // Only an alias made up from the address: no local name.
  auto unnamed = run(list[1]->properties()).value();
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->local_name, std::nullopt);
  EXPECT_EQ(unnamed->address, "AA:BB:CC:DD:EE:02");

  fake("powered hci0 0");
  EXPECT_TRUE(wait_event(events, CentralEventKind::adapter_state, ""));
  ASSERT_TRUE(run(a->stop_scan()).ok());
  // No session left: the daemon says so, which is what stopping wanted.
  ASSERT_TRUE(run(a->stop_scan()).ok());
  // Both stops reached the daemon; the second one's refusal was turned into success.
  EXPECT_EQ(calls("StopDiscovery").size(), 2u);
}

TEST_F(BluezTest, AdvertisementsAndLinkChangesAreReportedByKind) {
  start_fake();
  fake("adapter hci0 00:11:22:33:44:55");
  fake(std::string("device hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
  auto a = first_adapter();
  auto events = run(a->events()).value();
  using K = CentralEventKind;
  struct Case {
    const char* advertisement;
    std::vector<K> kinds;
  };
  // The cases run in order on one device, and each adds to the state left by those before it. The
  // last changes TxPower from 4 to 0, and its manufacturer key 89 is the 0x0059 of the first case
  // in decimal, so that data goes from 0102 to 03.
  const std::vector<Case> cases = {
      {R"({"ManufacturerData":{"0x0059":"0102"}})", {K::manufacturer_data}},
      {R"({"ServiceData":{"4d690001-9c23-4b5f-a78f-3c45d9a1b2c3":"07"}})", {K::service_data}},
      {R"({"UUIDs":["4d690001-9c23-4b5f-a78f-3c45d9a1b2c3","0000180f-0000-1000-8000-00805f9b34fb"]})", {K::services}},
      {R"({"TxPower":4})", {K::updated}},
      // One advertisement carrying several changes: one event of each kind, RSSI and TxPower one update.
      {R"({"RSSI":-40,"TxPower":0,"ManufacturerData":{"89":"03"},"ServiceData":{"180f":"5a"},"UUIDs":[]})",
       {K::updated, K::manufacturer_data, K::service_data, K::services}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advertisement);
    fake(std::string("advertise aa:bb:cc:dd:ee:01 ") + c.advertisement);
    // Causes the adapter change that kinds_until_marker stops at, after the events of the
    // advertisement.
    fake("powered hci0 1");
    EXPECT_EQ(kinds_until_marker(events, "AA:BB:CC:DD:EE:01"), c.kinds);
  }
  auto p = peripheral(a, "AA:BB:CC:DD:EE:01");
  ASSERT_TRUE(p);
  // The last case sent an empty UUID list, which must replace the two services reported earlier
  // rather than be ignored.
  EXPECT_EQ(run(p->properties()).value()->services.size(), 0u);

  // The GATT objects a connection brings are no devices: only the link's own change shows.
  ASSERT_TRUE(run(p->connect()).ok());
  fake("powered hci0 1");
  EXPECT_EQ(kinds_until_marker(events, "AA:BB:CC:DD:EE:01"), std::vector<K>{K::connected});
  fake("drop aa:bb:cc:dd:ee:01");
  fake("powered hci0 1");
  EXPECT_EQ(kinds_until_marker(events, "AA:BB:CC:DD:EE:01"), std::vector<K>{K::disconnected});
}

TEST_F(BluezTest, ServiceDiscoveryWaitsForResolutionAndFailsWhenTheLinkGoesFirst) {
  start_fake();
  fake("adapter hci0 00:11:22:33:44:55");
  // Must precede the first connect: from here on the services stay unresolved until a "resolve"
  // command.
  fake("defer-services");
  struct Case {
    const char* command;
    const char* error;  // none: resolved
  };
  // Removal comes last because each round looks the device up again, and after it there would be
  // none to find. A dropped device remains known and can be connected again.
  const std::vector<Case> cases = {
      {"resolve aa:bb:cc:dd:ee:01", nullptr},
      {"drop aa:bb:cc:dd:ee:01", "the device disconnected before its services were resolved"},
      {"remove aa:bb:cc:dd:ee:01", "the device is no longer known to the Bluetooth daemon"},
  };
  fake(std::string("device hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
  auto a = first_adapter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto p = peripheral(a, "AA:BB:CC:DD:EE:01");
    ASSERT_TRUE(p);
    ASSERT_TRUE(run(p->connect()).ok());
    // Started without waiting, because the test thread must send the command while the discovery
    // is pending.
    auto pending = asio::co_spawn(io_, ble::optional_of(p->discover_services()), asio::use_future);
    // Still pending after 200 ms, so the result below comes from the command and not from an early
    // return.
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
    fake(c.command);
    // A bounded wait first, since get alone would block forever if the command did not end the
    // discovery.
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    auto r = *pending.get();
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(p->characteristics().empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(p->characteristics().size(), 3u);
    // Already resolved, as on a second discovery of the same link: done at once.
    auto again = run(ble::with_timeout(p->discover_services(), 10s));  // a re-resolve would wait forever
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->ok());
    // Ends the link so that the next round connects anew. The failing cases skip this, as their
    // link is already gone.
    ASSERT_TRUE(run(p->disconnect()).ok());
  }
}

TEST_F(BluezTest, ConnectedSensorNotifiesInOrderAndTakesBothWriteTypes) {
  start_fake();
  auto p = connected_sensor();
  EXPECT_TRUE(run(p->is_connected()).value());
  auto chars = p->characteristics();
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].uuid, *ble::Uuid::parse("00002a19-0000-1000-8000-00805f9b34fb"));
  // Matches the service as well as the characteristic, so an equal UUID under another service
  // would not be taken.
  const auto notify = std::find_if(chars.begin(), chars.end(), [](auto& c) {
    return c.uuid == ble::notify_characteristic_uuid() && c.service_uuid == ble::service_uuid();
  });
  const auto write =
      std::find_if(chars.begin(), chars.end(), [](auto& c) { return c.uuid == ble::write_characteristic_uuid(); });
  ASSERT_NE(notify, chars.end());
  ASSERT_NE(write, chars.end());
  EXPECT_EQ(notify->descriptors, std::vector<ble::Uuid>{*ble::Uuid::parse("00002902-0000-1000-8000-00805f9b34fb")});
  EXPECT_EQ(write->properties, (std::vector<std::string>{"write", "write_without_response"}));

  ASSERT_TRUE(run(p->subscribe(*notify)).ok());
  // The stream is opened before the fake sends values, so both are queued in it. The hex text 0102
  // arrives as the bytes 1 and 2.
  auto stream = run(p->notifications()).value();
  fake("value aa:bb:cc:dd:ee:01 0102");
  fake("value aa:bb:cc:dd:ee:01 0304");
  auto first = run(stream->next());
  auto second = run(stream->next());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, (ble::Bytes{1, 2}));
  EXPECT_EQ(second->value, (ble::Bytes{3, 4}));
  EXPECT_EQ(second->uuid, ble::notify_characteristic_uuid());

  ASSERT_TRUE(run(p->write(*write, {0x41}, ble::WriteKind::with_response)).ok());
  ASSERT_TRUE(run(p->write(*write, {0x42}, ble::WriteKind::without_response)).ok());
  auto writes = calls("WriteValue");
  // The journal holds the bytes as hex text, so 0x41 appears as "41". A write with response goes
  // out as a "request", one without as a "command".
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["value"], "41");
  EXPECT_EQ(writes[0]["options"]["type"], "request");
  EXPECT_EQ(writes[1]["options"]["type"], "command");
  EXPECT_TRUE(writes[0]["path"].get<std::string>().ends_with("/service0010/char0014"));

  ASSERT_TRUE(run(p->unsubscribe(*notify)).ok());
  ASSERT_TRUE(run(p->disconnect()).ok());
  EXPECT_FALSE(run(p->is_connected()).value());
  // Disconnecting also forgets the characteristics, so they must be discovered again on the next
  // link.
  EXPECT_TRUE(p->characteristics().empty());
}

TEST_F(BluezTest, LinkLossRemovalAndDaemonRestartEndTheStream) {
  start_fake();
  struct Case {
    const char* name;
    std::vector<std::string> commands;
  };
  // The restart is played by giving up the bus name and taking it again while the fake process
  // keeps running.
  const std::vector<Case> cases = {
      {"link loss", {"drop aa:bb:cc:dd:ee:01"}},
      {"removal", {"remove aa:bb:cc:dd:ee:01"}},
      {"daemon restart", {"release", "own"}},
  };
  fake("adapter hci0 00:11:22:33:44:55");
  fake(std::string("device hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = first_adapter();
    auto events = run(a->events()).value();
    auto p = peripheral(a, "AA:BB:CC:DD:EE:01");
    // After the removal round the device is missing and is published again; until waits for that
    // news to reach the central.
    if (!p) {
      fake(std::string("device hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
      until([&] { return (p = peripheral(a, "AA:BB:CC:DD:EE:01")) != nullptr; });
    }
    ASSERT_TRUE(p);
    ASSERT_TRUE(run(p->connect()).ok());
    ASSERT_TRUE(run(p->discover_services()).ok());
    auto stream = run(p->notifications()).value();
    for (const auto& command : c.commands) fake(command);
    // An empty value marks the end of the stream; without it this call would block, as run has no
    // limit.
    EXPECT_EQ(run(stream->next()), std::nullopt);
    EXPECT_TRUE(wait_event(events, CentralEventKind::disconnected, "AA:BB:CC:DD:EE:01"));
    if (std::string(c.name) != "daemon restart") {
      EXPECT_FALSE(run(p->is_connected()).value());
    }
    if (std::string(c.name) == "link loss") {
      // Disconnecting a link that is already lost still succeeds.
      ASSERT_TRUE(run(p->disconnect()).ok());
    }
  }
  // The daemon came back: its objects are loaded afresh.
  fake("adapter hci1 00:11:22:33:44:66");
  // Two adapters means that hci0 was loaded again after the restart and the new hci1 was noticed
  // as well.
  EXPECT_TRUE(until([&] {
    auto adapters = run(central_->adapters());
    return adapters.ok() && adapters.value().size() == 2u;
  })) << "the second adapter was never listed";
}

TEST_F(BluezTest, AConnectThatNeverAnswersIsCancelledAtOnceAndTheNextCallWorks) {
  start_fake();
  fake("adapter hci0 00:11:22:33:44:55");
  fake(std::string("device hci0 aa:bb:cc:dd:ee:01 ") + kSensor);
  // From here the fake leaves Connect unanswered, so only the time-out can end the call.
  fake("hang Connect");
  auto p = peripheral(first_adapter(), "AA:BB:CC:DD:EE:01");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run(ble::with_timeout(p->connect(), 300ms));
  // An empty optional means that the time ran out before connect gave any result.
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // the call's own time-out is 25 s
  ASSERT_TRUE(run(p->disconnect()).ok());
  // One call in total, so the cancelled connect and the explicit disconnect do not each send their
  // own.
  EXPECT_EQ(calls("Disconnect").size(), 1u);
}

TEST_F(BluezTest, ProbeListsAdaptersAndDevicesAndTellsWhyItCannot) {
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  // Runs the probe program to its end and returns its exit status and both outputs. Files take the
  // output instead of pipes, so the probe cannot block on a full pipe while the test waits for it;
  // they are emptied on each run.
  const auto probe = [&](std::vector<std::string> args) {
    args.insert(args.begin(), QUILLMOOR_BLE_PROBE);
    const fs::path out = dir_ / "probe.out", err = dir_ / "probe.err";
    // O_CLOEXEC closes this descriptor in the child, while the copy made as its stdout or stderr
    // stays open.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn(args, -1, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto text = [](const fs::path& f) {
      std::stringstream s;
      // Copying an empty file sets the fail bit of the stream, but its text is still the empty
      // string that the tests expect.
      s << std::ifstream(f).rdbuf();
      return s.str();
    };
    // RSSI drifts while the fake discovers.
    static const std::regex rssi("rssi=-[0-9]+");
    // A probe killed by a signal gives -1, which no exit status can be. The pattern turns a
    // reading such as rssi=-52 into rssi=N so that the text can be compared exactly.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::regex_replace(text(out), rssi, "rssi=N"),
                   text(err)};
  };

  // Asked for help, it answers without the daemon; a wrong argument is refused.
  auto help = probe({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quillmoor-ble-probe [--seconds N] [--sensor-filter]\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  // Exit status 64 stands for wrong usage, 1 for an unreachable daemon, 2 for no adapter and 0 for
  // success. Requested help goes to stdout, usage after a mistake to stderr.
  auto wrong = probe({"--seconds", "many"});
  EXPECT_EQ(wrong.status, 64);
  EXPECT_EQ(wrong.err, "usage: quillmoor-ble-probe [--seconds N] [--sensor-filter]\n");

  auto unreachable = probe({"--seconds", "0"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_EQ(
      unreachable.err,
      "error: org.freedesktop.DBus.Error.ServiceUnknown: The name org.bluez was not provided by any .service files\n");

  start_fake();
  auto no_adapter = probe({"--seconds", "0"});
  EXPECT_EQ(no_adapter.status, 2);
  EXPECT_EQ(no_adapter.err, "error: no Bluetooth adapter\n");

  // hci1 is published first and powered off, yet the output lists hci0 first. The device on hci1
  // is absent from it, as only hci0 is scanned.
  fake("adapter hci1 00:11:22:33:44:66");
  fake("adapter hci0 00:11:22:33:44:55");
  fake("powered hci1 0");
  fake(std::string("advertiser hci0 aa:bb:cc:dd:ee:02 ") + kSensor);
  // This one has no service UUID and counts as a sensor by its name alone, which makes two sensors
  // among the three devices.
  fake(R"(advertiser hci0 aa:bb:cc:dd:ee:03 {"Name":"QM_TS_H_0C1A2B3C4D02","RSSI":-70})");
  // A known device that is no sensor is still listed in spite of the filter. Its UUID is given in
  // capitals and printed in small letters.
  fake(R"(device hci0 aa:bb:cc:dd:ee:01 {"Name":"Kettle","UUIDs":["0000180F-0000-1000-8000-00805F9B34FB"]})");
  fake("device hci1 aa:bb:cc:dd:ee:09 {}");
  auto scanned = probe({"--seconds", "1", "--sensor-filter"});
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_EQ(
      scanned.out,
      "adapter /org/bluez/hci0 address=00:11:22:33:44:55 powered=yes\n"
      "adapter /org/bluez/hci1 address=00:11:22:33:44:66 powered=no\n"
      "device AA:BB:CC:DD:EE:01 name=Kettle rssi=N services=0000180f-0000-1000-8000-00805f9b34fb sensor=no\n"
      "device AA:BB:CC:DD:EE:02 name=QM_PH_H_0001 rssi=N services=4d690001-9c23-4b5f-a78f-3c45d9a1b2c3 sensor=yes\n"
      "device AA:BB:CC:DD:EE:03 name=QM_TS_H_0C1A2B3C4D02 rssi=N services=- sensor=yes\n"
      "summary devices=3 sensors=2\n");
  auto filters = calls("SetDiscoveryFilter");
  // A single filter call on hci0 shows that no scan was set up on the other adapter.
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["path"], "/org/bluez/hci0");
  EXPECT_EQ(filters[0]["filter"]["UUIDs"], nlohmann::json::parse(R"(["4d690001-9c23-4b5f-a78f-3c45d9a1b2c3"])"));
}

}  // namespace
}  // namespace quillmoor::test
