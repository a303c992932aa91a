/*
 * Checks the way of a log entry: its text is normalised and masked, then it goes into a bounded
 * buffer, into the file of the day and to the host as a "runtime_log_entry" event. Tests compare
 * these copies with one another, so that a failure on one path, such as a blocked rename or a
 * damaged lock, is seen not to stop the others. Initialisation logs a start-up line of its own, so
 * expected counts include one entry that the test did not add. Rotation and retention tests
 * prepare files on disk first and then log, and look at the folder after that write.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "runtime_log/log_fixture.hpp"
#include "runtime_log/runtime_log.hpp"
#include "runtime_log/runtime_log_commands.hpp"

namespace quillmoor::runtime_log {
namespace {
namespace fs = std::filesystem;
using test::kStartLine;
using test::read_file;
using test::write_file;
class RuntimeLog : public test::RuntimeLogFixture {};
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the lines without their line feeds. After the loop, start stands just behind the last
// line feed, so it equals the size only when nothing trails unfinished; an empty text passes and
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "the last line must end with a line feed";
  return lines;
}

// Collects into a set because a directory is iterated in no particular order; two listings can
// then be compared directly.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// An address is six pairs of hex digits with one and the same separator, or twelve digits in a
// row. The first two and last two pairs stay readable, so AA:BB:CC:DD:EE:FF keeps AA:BB and EE:FF.
TEST(MaskMacAddresses, MasksTheMiddleOctetsOfEveryRun) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"mac AA:BB:CC:DD:EE:FF ok", "mac AA:BB:**:**:EE:FF ok"},
      {"01-23-45-67-89-ab", "01-23-**-**-89-ab"},
      {"AA:BB:CC:DD:EE:FF,11:22:33:44:55:66", "AA:BB:**:**:EE:FF,11:22:**:**:55:66"},
      {"0AA:BB:CC:DD:EE:FF:00:11", "0AA:BB:**:**:EE:FF:00:11"},  // leftmost, inside a longer run
      {"设备 aa:bb:cc:dd:ee:ff 已连接", "设备 aa:bb:**:**:ee:ff 已连接"},
      // without separators, as ids and the page's records carry it
      {"id 001122334455 has no separators", "id 0011****4455 has no separators"},
      {"0C1A2B3C4D02", "0C1A****4D02"},
      {"mac=0c1a2b3c4d02,", "mac=0c1a****4d02,"},
      {R"({"physicalSensorId":"sensor:0C1A2B3C4D02","mac":"0C:1A:2B:3C:4D:02"})",
       R"({"physicalSensorId":"sensor:0C1A****4D02","mac":"0C:1A:**:**:4D:02"})"},
      {"id=usb-PHUSB_A1B2C3D4E5F6 port=/dev/ttyUSB0", "id=usb-PHUSB_A1B2****E5F6 port=/dev/ttyUSB0"},
      {"ble AA-BB-CC-DD-EE-FF/AABBCCDDEEFF", "ble AA-BB-**-**-EE-FF/AABB****EEFF"},
      // not addresses: longer or shorter runs, a UUID, a hash
      {"seq 0C1A2B3C4D021 and 0C1A2B3C4D0", "seq 0C1A2B3C4D021 and 0C1A2B3C4D0"},
      {"id 123e4567-e89b-42d3-a456-426614174000", "id 123e4567-e89b-42d3-a456-426614174000"},
      {"sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709", "sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"t=1765999999123456 elapsed=12.000000", "t=1765999999123456 elapsed=12.000000"},
      {"short AA:BB:CC:DD:EE here", "short AA:BB:CC:DD:EE here"},
      {"AA:BB-CC:DD:EE:FF mixed", "AA:BB-CC:DD:EE:FF mixed"},
      {"AG:BB:CC:DD:EE:FF not hex", "AG:BB:CC:DD:EE:FF not hex"},
      {"AA:BB:CC:DD:EE:F", "AA:BB:CC:DD:EE:F"},  // 16 bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string masked = mask_mac_addresses(c.in);
    EXPECT_EQ(masked, c.out) << c.in;
    // Stars replace digits one for one and separators stay, so masking must not change the length,
    // even next to multi-byte characters.
    EXPECT_EQ(masked.size(), c.in.size());
  }
}

// With no state to log into, the entry is printed just as it was passed: the level stays in lower
// case and the module keeps its spaces.
TEST_F(RuntimeLog, BeforeInitialisationOnlyStandardErrorGetsTheLine) {
  ::testing::internal::CaptureStderr();
  append_log("warn", " ble ", "x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[warn] [ ble ] x\n");
  EXPECT_TRUE(host.events().empty());
  EXPECT_FALSE(fs::exists(log_dir()));
}

TEST_F(RuntimeLog, EntriesAreNormalisedBufferedWrittenAndPushed) {
  init();
  append_log("warn", " ble ", "x");
  // U+3000 is the ideographic space, which has to be trimmed from the module like an ordinary one.
  append_log(" warn ", "\u3000传感器 ", "mac AA:BB:CC:DD:EE:FF ok");
  append_log("error", "RECORDINGLONG", "two\nlines");

  auto entries = buffer();
  // The start-up line and the three entries above.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].module, "SYSTEM");
  EXPECT_EQ(entries[0].message, kStartLine);
  EXPECT_EQ(entries[1].level, "WARN");
  EXPECT_EQ(entries[1].module, "BLE");
  EXPECT_EQ(entries[2].level, " WARN ");  // the level is not trimmed
  EXPECT_EQ(entries[2].module, "传感器");
  EXPECT_EQ(entries[2].message, "mac AA:BB:**:**:EE:FF ok");
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
  for (const auto& e : entries) {
    EXPECT_TRUE(std::regex_match(e.id, uuid)) << e.id;
    EXPECT_TRUE(std::regex_match(e.timestamp, stamp)) << e.timestamp;
  }

  // Padding counts characters: the Chinese module takes three of its ten.
  auto lines = split_lines(read_file(day_file()));
  // Four entries give five lines, because the line feed inside "two\nlines" is written as it is
  // and the continuation has no prefix.
  ASSERT_EQ(lines.size(), 5u);
  // The level is padded to five characters and the module to ten, with a space after it: SYSTEM is
  // followed by four spaces of padding and one separator.
  EXPECT_EQ(lines[0], entries[0].timestamp + " [INFO ] SYSTEM     " + kStartLine);
  EXPECT_EQ(lines[1], entries[1].timestamp + " [WARN ] BLE        x");
  // " WARN " with its spaces is already six characters long, so it gets no padding and is not cut
  // either.
  EXPECT_EQ(lines[2], entries[2].timestamp + " [ WARN ] 传感器        mac AA:BB:**:**:EE:FF ok");
  // A module longer than ten characters is written whole, followed by the single separating space.
  EXPECT_EQ(lines[3], entries[3].timestamp + " [ERROR] RECORDINGLONG two");
  EXPECT_EQ(lines[4], "lines");

  auto events = host.events_named("runtime_log_entry");
  ASSERT_EQ(events.size(), 4u);
  OJson pushed = OJson::parse(events[2].payload);
  std::vector<std::string> keys;
  for (auto it = pushed.begin(); it != pushed.end(); ++it) keys.push_back(it.key());
  // The page receives the fields in this order, which is not alphabetical; the ordered parse above
  // is what lets the test see it.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "level", "module", "message"}));
  EXPECT_EQ(pushed["id"], entries[2].id);
  EXPECT_EQ(pushed["module"], "传感器");
  EXPECT_EQ(pushed["message"], "mac AA:BB:**:**:EE:FF ok");
}

// The page's records and the links' ids carry addresses without separators; neither the
// viewer, the day file nor the export shows one whole.
TEST_F(RuntimeLog, AddressesWithoutSeparatorsAreMaskedInTheViewerTheFileAndTheExport) {
  init();
  ASSERT_TRUE(append_runtime_log(
      "warn", "frontend", R"(sample refused {"physicalSensorId":"sensor:0C1A2B3C4D02","mac":"0C:1A:2B:3C:4D:02"})"));
  // The metric's name is put in front of its details as "stage=usb_connect", and the joined text
  // is masked like an ordinary message.
  ASSERT_TRUE(log_frontend_metric("usb_connect", "id=usb-PHUSB_A1B2C3D4E5F6 port=/dev/ttyUSB0"));
  auto entries = buffer();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].message,
            R"(sample refused {"physicalSensorId":"sensor:0C1A****4D02","mac":"0C:1A:**:**:4D:02"})");
  EXPECT_EQ(entries[2].message, "stage=usb_connect id=usb-PHUSB_A1B2****E5F6 port=/dev/ttyUSB0");
  auto exported = export_runtime_logs();
  ASSERT_TRUE(exported) << exported.error();
  for (const std::string& text : {read_file(day_file()), read_file(*exported)}) {
    EXPECT_NE(text.find("sensor:0C1A****4D02"), std::string::npos) << text;
    EXPECT_NE(text.find("usb-PHUSB_A1B2****E5F6"), std::string::npos) << text;
    // These are the middle digits of the two unseparated addresses, 0C1A2B3C4D02 and A1B2C3D4E5F6.
    // Finding either would mean that an address got through unmasked.
    for (const char* whole : {"2B3C", "C3D4"}) EXPECT_EQ(text.find(whole), std::string::npos) << whole << "\n" << text;
  }
}

TEST_F(RuntimeLog, TheEntryAfterTwoThousandPushesOutTheOldest) {
  init();  // entry 1 is the start-up line
  // Adds 2000 entries to the start-up line, 2001 in all, so exactly one has to go. Each message is
  // its entry's number, which makes the front of the buffer "2".
  for (int i = 2; i <= 2001; ++i) append_log_info("TEST", std::to_string(i));
  auto entries = buffer();
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front().message, "2");
  EXPECT_EQ(entries.back().message, "2001");
}

// A payload of megabytes handed to the log must not stay in memory: the message is cut (never
// inside a character), the module too, and the buffer holds a bounded number of bytes.
TEST_F(RuntimeLog, HugeMessagesAreCutAndTheBufferIsBoundedBySize) {
  init();
  // The leading single byte shifts the characters to offsets 1, 4, 7 and so on, so that a cut at a
  // plain byte count can land in the middle of one.
  std::string huge = "x";  // then three-byte characters, so the cut falls inside one
  while (huge.size() < 3 * 1024 * 1024) huge += "中";
  append_log("INFO", std::string(100000, 'm'), huge);
  auto entries = buffer();
  const auto& cut = entries.back();
  EXPECT_EQ(cut.module, std::string(64, 'M'));
  // The notice at the end of a cut message gives the original length in bytes, not in characters.
  const std::string tail = fmt::format("…（消息过长，已截断，原长 {} 字节）", huge.size());
  ASSERT_GT(cut.message.size(), tail.size());
  EXPECT_EQ(cut.message.substr(cut.message.size() - tail.size()), tail);
  const std::string head = cut.message.substr(0, cut.message.size() - tail.size());
  EXPECT_LE(head.size(), runtime_log::RUNTIME_LOG_MAX_MESSAGE_BYTES);
  // Stepping back to the start of a three-byte character gives up at most two bytes, so a head
  // shorter than this would have lost a whole character needlessly.
  EXPECT_GT(head.size(), runtime_log::RUNTIME_LOG_MAX_MESSAGE_BYTES - 3);
  EXPECT_EQ(head, huge.substr(0, head.size()));
  EXPECT_TRUE(is_valid_utf8(head));
  // The event and the day file must carry the shortened text too, not the payload as it was passed
  // in.
  EXPECT_EQ(host.events_named("runtime_log_entry").back().json()["message"], cut.message);
  EXPECT_NE(read_file(day_file()).find(tail + "\n"), std::string::npos);

  // Only 303 entries are logged in this test, far below the limit of 2000, so whatever is dropped
  // here is dropped because of its size.
  for (int i = 0; i < 300; ++i) append_log_info("TEST", huge);
  append_log_info("TEST", "last");
  entries = buffer();
  std::size_t bytes = 0;
  for (const auto& e : entries) bytes += e.message.size();
  EXPECT_LE(bytes, runtime_log::RUNTIME_LOG_MAX_BUFFER_BYTES);
  // The lower bound shows that old entries are dropped only as far as needed: the buffer stays
  // within two full messages of its limit.
  EXPECT_GT(bytes, runtime_log::RUNTIME_LOG_MAX_BUFFER_BYTES - 2 * runtime_log::RUNTIME_LOG_MAX_MESSAGE_BYTES);
  EXPECT_EQ(entries.back().message, "last");
}

TEST_F(RuntimeLog, ADayFileIsSetAsideOnceItReachesFiveMebibytes) {
  init();
  // Five mebibytes are 5 * 1024 * 1024 = 5,242,880 bytes; this is one byte less.
  fs::resize_file(day_file(), 5'242'879);  // sparse
  append_log_info("TEST", "below");
  // The size is compared before the write, so this line still goes to the same file although it
  // takes it past the limit.
  EXPECT_EQ(fs::file_size(day_file()), 5'242'879 + format_log_line(buffer().back()).size());
  EXPECT_EQ(list_runtime_log_files(log_dir())->size(), 1u);

  // Cuts the file back to exactly the limit, which already counts as full.
  fs::resize_file(day_file(), 5'242'880);
  append_log_info("TEST", "at the limit");
  auto lines = split_lines(read_file(day_file()));
  // The start-up line and "below" left with the old file; the new day file begins with the entry
  // that set off the rotation.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("at the limit"));
  std::vector<fs::path> aside;
  // A file set aside has the time of day added as six digits, so the day file itself does not
  // match.
  const std::regex name("Quillmoor-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.log");
  for (const auto& e : fs::directory_iterator(log_dir()))
    if (std::regex_match(e.path().filename().string(), name)) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), 5'242'880u);
}

TEST_F(RuntimeLog, AFailedRotationLosesThatLineAndTheNextEntryRotates) {
  init();
  fs::resize_file(day_file(), 5'242'880);
  // Folders (not empty) under the set-aside names of the next seconds make the rename fail.
  std::vector<fs::path> blockers;
  auto now = std::chrono::system_clock::now();
  // Covers the current second and the next two, because the name is built from the time of the
  // append below, which may fall after a change of second.
  for (int s = 0; s < 3; ++s) {
    blockers.push_back(log_dir() /
                       ("Quillmoor-" + format_local_time(now + std::chrono::seconds(s), "%Y-%m-%d-%H%M%S") + ".log"));
    fs::create_directories(blockers.back() / "inside");
  }
  ::testing::internal::CaptureStderr();
  append_log_info("TEST", "lost");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, StartsWith("[RUNTIME_LOG] 轮转运行日志失败 " + day_file().string() + " -> "));
  // The line must not be added to the full file when it cannot be moved away; an unchanged size
  // proves that.
  EXPECT_EQ(fs::file_size(day_file()), 5'242'880u);
  EXPECT_EQ(buffer().back().message, "lost");  // still buffered and pushed
  // The start-up line and "lost".
  EXPECT_EQ(host.events_named("runtime_log_entry").size(), 2u);

  for (const auto& b : blockers) fs::remove_all(b);
  append_log_info("TEST", "kept");
  auto lines = split_lines(read_file(day_file()));
  // The full file has been moved away this time, so "kept" stands alone in a new one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("kept"));
}

TEST_F(RuntimeLog, KeepsTheSevenNewestLogFilesAndNeverTouchesOthers) {
  fs::create_directories(log_dir());
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  // Each decoy misses the log file name in one way: an export, another name, a lower-case first
  // letter, another extension.
  std::vector<std::string> logs, decoys = {"Quillmoor-runtime-log-export-20200101-000000.log", "other.log",
                                           "quillmoor-2020-01-01.log", "Quillmoor-2020-01-01.txt"};
  // Decoys are the oldest of all: counted, they would be the ones deleted.
  for (std::size_t i = 0; i < decoys.size(); ++i) {
    write_file(log_dir() / decoys[i], "decoy");
    // The decoys lie 100 to 97 hours before the base time, while the log files below lie one to
    // seven hours after it.
    fs::last_write_time(log_dir() / decoys[i], old - std::chrono::hours(100 - static_cast<int>(i)));
  }
  for (int d = 1; d <= 7; ++d) {
    logs.push_back(fmt::format("Quillmoor-2020-01-0{}.log", d));
    write_file(log_dir() / logs.back(), "old");
    fs::last_write_time(log_dir() / logs.back(), old + std::chrono::hours(d));
  }
  // The newest by name is the oldest by time: retention goes by last-write time.
  fs::last_write_time(log_dir() / logs[6], old - std::chrono::minutes(1));

  init();  // its start-up line makes the eighth log file
  std::set<std::string> expected(decoys.begin(), decoys.end());
  // Six of the planted files and the new day file make seven. The one left out is index 6, whose
  // write time was moved before that of the others.
  expected.insert(logs.begin(), logs.begin() + 6);
  expected.insert(day_file().filename().string());
  EXPECT_EQ(names_in(log_dir()), expected);
  append_log_info("TEST", "again");  // still seven: the day file exists already
  EXPECT_EQ(names_in(log_dir()), expected);
}

// The folder cannot be checked at start-up alone: it may vanish while the program runs, and the
// next entry must still reach the disk.
TEST_F(RuntimeLog, WritesRecreateAFolderDeletedSinceStartUp) {
  init();
  fs::remove_all(log_dir());
  append_log_info("TEST", "after");
  EXPECT_THAT(read_file(day_file()), HasSubstr("after"));
}

TEST_F(RuntimeLog, FallsBackToAPrivateFolderInTheTemporaryDirectory) {
  // A plain file named "logs" makes it impossible to create the folder there, which also holds
  // when the tests run as root, whom permissions would not stop.
  write_file(program / "logs", "a file where the folder should be");
  fs::create_directories(tmp / "Quillmoor");
  fs::permissions(tmp / "Quillmoor", fs::perms::all);  // ours but open: narrowed

  ::testing::internal::CaptureStderr();
  init();
  // Initialising again must not announce the fallback a second time; the captured text below
  // contains the notice once.
  init();
  const fs::path fallback = tmp / "Quillmoor" / "logs";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[RUNTIME_LOG] 程序目录不可写，运行日志改存到 " + fallback.string() + "\n");
  EXPECT_EQ(get_runtime_log_dir().value(), fallback.string());
  for (const fs::path& dir : {tmp / "Quillmoor", fallback}) {
    // lstat looks at the entry itself, so a symbolic link would not pass for the folder it points
    // to.
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_THAT(read_file(fallback / day_file().filename()), HasSubstr(kStartLine));
}

TEST_F(RuntimeLog, ABlockedOrForeignFallbackFolderIsNotUsed) {
  struct Case {
    const char* name;
    // Puts the obstacle into the temporary directory; "elsewhere" is the target for the cases that
    // plant a link.
    std::function<void(const fs::path& tmp, const fs::path& elsewhere)> plant;
  } cases[] = {
      {"a file in the way", [](const fs::path& t, const fs::path&) { write_file(t / "Quillmoor", "x"); }},
      {"product folder is a symbolic link",
       [](const fs::path& t, const fs::path& e) { fs::create_directory_symlink(e, t / "Quillmoor"); }},
      {"logs folder is a symbolic link",
       [](const fs::path& t, const fs::path& e) {
         // Here the outer folder is a real one and only the inner one is a link, so both levels
         // have to be examined.
         fs::create_directory(t / "Quillmoor");
         fs::create_directory_symlink(e, t / "Quillmoor" / "logs");
       }},
      {"folder of another user",
       [](const fs::path& t, const fs::path&) {
         fs::create_directory(t / "Quillmoor");
         ASSERT_EQ(::chown((t / "Quillmoor").c_str(), 65534, 65534), 0);
       }},
  };
  write_file(program / "logs", "blocked");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "folder of another user" && ::geteuid() != 0) continue;  // needs chown
    // Starts from an empty temporary directory, so that the obstacle of the previous case cannot
    // cause this one's failure.
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    fs::path elsewhere = root / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    c.plant(tmp, elsewhere);

    ::testing::internal::CaptureStderr();
    auto r = init_runtime_log(app);
    // The notice about the fallback belongs to a successful switch; here both folders are refused
    // and the returned error names the two of them.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(r.ok());
    const fs::path fallback = tmp / "Quillmoor" / "logs";
    EXPECT_THAT(r.error(),
                StartsWith("运行日志目录不可用：创建运行日志目录失败 " + (program / "logs").string() + ": "));
    EXPECT_THAT(r.error(), HasSubstr("；备用目录 " + fallback.string() + " 也不可用：创建运行日志目录失败 " +
                                     fallback.string() + ": "));
    EXPECT_EQ(runtime_log_state(), nullptr);
    EXPECT_EQ(get_runtime_log_dir().error(), "运行日志尚未初始化");
    // Had a link been followed, the log folder or its file would have appeared in here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(RuntimeLog, ALockLeftByAFailedHolderIsReportedAsDamaged) {
  init();
  auto* state = runtime_log_state();
  // Leaves the guard's scope by an exception, which marks the mutex as damaged. The exception is
  // caught here, but the mark stays for later users of the lock.
  auto fail_holding = [](CheckedMutex& m) {
    try {
      CheckedMutex::Guard g(m);
      throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {
    }
  };

  fail_holding(state->buffer.lock);
  // A damaged buffer costs only the copy in memory: the day file and the event are still served,
  // as the checks below show.
  append_log_info("TEST", "not buffered");
  EXPECT_EQ(get_runtime_logs(std::nullopt).error(), "运行日志内存锁已损坏");
  EXPECT_EQ(clear_runtime_log_view().error(), "运行日志内存锁已损坏");
  EXPECT_THAT(read_file(day_file()), HasSubstr("not buffered"));
  EXPECT_EQ(host.events_named("runtime_log_entry").size(), 2u);

  // Now both locks are damaged. The entry's only remaining way is the event, and the failure of
  // the file is reported on standard error.
  fail_holding(state->file_lock);
  ::testing::internal::CaptureStderr();
  append_log_info("TEST", "not written");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[RUNTIME_LOG] 运行日志文件锁已损坏\n");
  EXPECT_EQ(host.events_named("runtime_log_entry").size(), 3u);
  EXPECT_EQ(export_runtime_logs().error(), "运行日志文件锁已损坏");
}

TEST_F(RuntimeLog, LoggingWhileHoldingALogLockGoesToStandardErrorInsteadOfDeadlocking) {
  init();
  auto* state = runtime_log_state();
  // Takes the two locks one after the other, not together, since each must be enough to divert the
  // entry. Waiting for a lock that this same thread holds would never end.
  for (CheckedMutex* m : {&state->file_lock, &state->buffer.lock}) {
    LogLock held(*m);
    ::testing::internal::CaptureStderr();
    append_log("INFO", "TEST", "inside");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[INFO] [TEST] inside\n");
  }
  // Only the start-up line: the two diverted entries were not added later, once the locks were
  // free.
  EXPECT_EQ(buffer().size(), 1u);
}

TEST_F(RuntimeLog, ConcurrentWritersAndAnExportKeepEveryLineWhole) {
  init();
  constexpr int kThreads = 4, kLines = 150;
  // The writers go on until the export is done, and it starts once they are under way, so
  // the two overlap however the threads are scheduled.
  std::atomic<int> written = 0;
  std::atomic<bool> exported_yet = false;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &written, &exported_yet] {
      // Writes at least 150 lines and goes on while the export runs, up to 2000, so that a slow
      // export cannot make the file grow without bound.
      for (int i = 0; i < kLines || (!exported_yet && i < 2000); ++i, ++written)
        append_log_info("T" + std::to_string(t), std::string(200, static_cast<char>('a' + t)));
    });
  while (written < kThreads * 10) std::this_thread::yield();
  auto exported = export_runtime_logs();
  exported_yet = true;
  // Joins before the assertion below can leave the test, because destroying a thread that is still
  // joinable ends the process.
  for (auto& w : writers) w.join();
  ASSERT_TRUE(exported.ok()) << exported.error();

  // Each writer repeats one letter 200 times, so a line mixed from two writers breaks the pattern.
  // T0 is padded to ten characters and followed by one space, hence the nine spaces.
  const std::regex line(
      "\\S+ \\S+ \\[INFO \\] (SYSTEM     Quillmoor 0\\.2\\.0 启动|T(\\d)         (a{200}|b{200}|c{200}|d{200}))");
  auto lines = split_lines(read_file(day_file()));
  // No rotation can hide lines here: even 4 * 2000 lines of 244 bytes are under 2 MB, well below
  // the size at which a day file is set aside.
  EXPECT_EQ(lines.size(), 1u + written);
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(buffer().size(), std::min<std::size_t>(1u + written, RUNTIME_LOG_MAX_ENTRIES));
  // The export copied a whole number of lines: the file was never mid-write.
  std::string copy = read_file(exported.value());
  EXPECT_EQ(copy.back(), '\n');
}

}  // namespace
}  // namespace quillmoor::runtime_log
