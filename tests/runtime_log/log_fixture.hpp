/*
 * Gives each test an empty runtime log by pointing the program folder and TMPDIR into a new
 * temporary directory. SetUp redirects both before it resets the log state, and TearDown resets
 * the state before it lifts the redirections. Opening the log is left to init(), so a test can
 * also look at the commands before that.
 */
#pragma once
// A fresh runtime log per test: its own program folder and temporary directory, the state
// forgotten before and after.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/product.hpp"
#include "core/state_registry.hpp"
#include "runtime_log/runtime_log.hpp"
#include "support/fake_host.hpp"
#include "support/files.hpp"

namespace quillmoor::test {

// The first line every start writes.
inline const std::string kStartLine = std::string(kProductName) + " " + std::string(kProductVersion) + " 启动";

class RuntimeLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "qm-runtime-log-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    program = root / "program";
    tmp = root / "tmp";
    fs::create_directories(program);
    fs::create_directories(tmp);
    // An empty optional means TMPDIR was unset, which TearDown restores with unsetenv rather than
    // an empty value.
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    set_program_dir_override(program);
    runtime_log::reset_runtime_log_for_tests();
  }
  void TearDown() override {
    runtime_log::reset_runtime_log_for_tests();
    set_program_dir_override({});
    if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // With an error code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  void init() { ASSERT_TRUE(runtime_log::init_runtime_log(app).ok()); }
  std::filesystem::path log_dir() const { return program / "logs"; }
  std::filesystem::path day_file() const { return log_dir() / ("Quillmoor-" + local_now("%Y-%m-%d") + ".log"); }
  std::deque<runtime_log::RuntimeLogEntry> buffer() const {
    auto* s = runtime_log::runtime_log_state();
    CheckedMutex::Guard lock(s->buffer.lock);
    return s->buffer.entries;
  }

  std::filesystem::path root, program, tmp;
  std::optional<std::string> saved_tmpdir;
  FakeHost host;
  // Must stay below host: members are built in declaration order, and app is given host.
  App app{host};
};

}  // namespace quillmoor::test
