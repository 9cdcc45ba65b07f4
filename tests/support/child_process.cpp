/*
 * Edits environment lists, builds exec's argument arrays and ends child processes. EndChild relies
 * on Reaped, which polls without blocking so that a stubborn child costs at most the timeout.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace tagomat::test {

void ChangeEnvironment(std::vector<std::string>& env, const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // The "=" belongs to the comparison: removing "HOME" leaves "HOMEPAGE=x" alone. Changes apply
    // in order, so the last one for a name wins.
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (change.find('=') != std::string::npos)
      env.push_back(change);
  }
}

std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool Reaped(pid_t pid, std::chrono::steady_clock::duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pid_t done = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means the child was already reaped elsewhere, which counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void EndChild(pid_t pid, std::chrono::steady_clock::duration timeout) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  if (!Reaped(pid, timeout)) {
    kill(pid, SIGKILL);
    Reaped(pid, timeout);
  }
}

}  // namespace tagomat::test
