// Runs a program (no shell) and keeps its standard output and standard error apart, or
// together in the order written.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/read_file.h"

extern char** environ;

namespace fnrytest {

struct ProgramResult {
  int exitCode = -1;  // 128 when it did not exit normally, -1 when it could not start
  std::string out;
  std::string err;  // empty when merged
};

inline ProgramResult RunProgram(const std::vector<std::string>& argv, bool mergeErrIntoOut = false) {
  ProgramResult result;
  char outName[] = "/tmp/fnry-run-out-XXXXXX";
  char errName[] = "/tmp/fnry-run-err-XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  if (outFd >= 0 && errFd >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, mergeErrIntoOut ? outFd : errFd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  for (int fd : {outFd, errFd})
    if (fd >= 0) ::close(fd);
  if (outFd >= 0) result.out = ReadFile(outName);
  if (errFd >= 0) result.err = ReadFile(errName);
  ::unlink(outName);
  ::unlink(errName);
  return result;
}

}  // namespace fnrytest
