#pragma once
// Runs one disabled test of this very binary as a child process, for tests that need a real
// second process: one killed halfway, or one running as another user. The child inherits the
// parent's descriptors that are not close-on-exec, so a pipe can carry its reports.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace quillmoor::test {

// `test` is "Suite.DISABLED_Name" (or any filter); `env` entries ("KEY=value") come on top of
// the parent's, each in place of the parent's own value of that key.
// Standard output goes to /dev/null, standard error to `stderr_path` when one is given.
// Answers the child's pid, or -1.
inline pid_t spawn_child_test(const std::string& test, const std::vector<std::string>& env,
                              const std::string& stderr_path = {}) {
  std::vector<std::string> env_text;
  auto key_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& mine : env) replaced = replaced || key_of(mine) == key_of(entry);
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = QUILLMOOR_TEST_BINARY, filter = "--gtest_filter=" + test, also = "--gtest_also_run_disabled_tests";
  char* argv[] = {bin.data(), filter.data(), also.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace quillmoor::test
