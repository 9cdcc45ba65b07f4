// What the fixtures that start a program of their own share: its
// environment, its argument vector and waiting for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tagomat::test {

// Applies changes to an environment: "NAME=value" sets NAME, a bare "NAME"
// removes it.
void ChangeEnvironment(std::vector<std::string>& env, const std::vector<std::string>& changes);

// The NUL-ended pointer array exec takes; valid while texts lives unchanged.
std::vector<char*> ExecPointers(std::vector<std::string>& texts);

// Waits up to timeout for the child pid to end and reaps it; true when it
// has ended (or was reaped already).
bool Reaped(pid_t pid, std::chrono::steady_clock::duration timeout);

// Asks the child pid to end (SIGTERM), kills it when it has not ended
// within timeout, and reaps it; nothing for a pid of 0 or less.
void EndChild(pid_t pid, std::chrono::steady_clock::duration timeout);

}  // namespace tagomat::test
