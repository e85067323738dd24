// Test helper: runs tests of this binary again in a fresh process with a
// chosen environment, for behaviour fixed once per process.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace rarare::testing {

inline constexpr const char* kChildMarker = "RARARE_TEST_CHILD";

struct ChildRun {
  int status = -1;
  std::string out;
};

// The child's own skip lines, rewritten so that a parent quoting the child's
// output in a failure message is never read as skipped by ctest (whose skip
// pattern is gtest's "[  SKIPPED ]").
inline void quote_skips(std::string& out) {
  static constexpr std::string_view tag = "[  SKIPPED ]", quoted = "[ child skipped ]";
  for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + quoted.size()))
    out.replace(p, tag.size(), quoted);
}

// Runs the tests matching filter in a fresh process of this binary, with the
// given variables set (a null value removes one) and the child marker on.
inline ChildRun run_child(const std::string& filter, const std::vector<std::pair<std::string, const char*>>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::string name = s.substr(0, s.find('='));
    bool replaced = name == kChildMarker;
    for (auto& [k, v] : vars) replaced |= name == k;
    if (!replaced) env.push_back(s);
  }
  for (auto& [k, v] : vars)
    if (v) env.push_back(k + "=" + v);
  env.push_back(std::string(kChildMarker) + "=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe", flt = "--gtest_filter=" + filter;
  char* argv[] = {exe.data(), flt.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  ChildRun r;
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t k;
  while ((k = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(k));
  close(fds[0]);
  quote_skips(r.out);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline bool in_child() { return std::getenv(kChildMarker) != nullptr; }

// The value printed by a child on a line "key=value".
inline std::string child_value(const std::string& out, const std::string& key) {
  size_t p = out.find("\n" + key + "=");
  if (p == std::string::npos) return "<missing " + key + ">";
  p += key.size() + 2;
  return out.substr(p, out.find('\n', p) - p);
}

}  // namespace rarare::testing
