// Runs part of a test among pseudo-terminals of its own: in a child process
// with mount and process namespaces of its own, a devpts instance of its own
// on /dev/pts (and /dev/ptmx), a /proc that shows only itself, and no
// controlling terminal. No other process opens a terminal there, so the
// number a hung-up terminal frees goes to the next one the part opens, and
// no other session's terminal has the number of one of the part's. Making
// the namespaces takes root (CAP_SYS_ADMIN).
#pragma once

#include <functional>
#include <string>

namespace tagomat::test {

struct PrivateTerminalsRun {
  enum Outcome { kPassed, kFailed, kUnavailable };
  Outcome outcome = kUnavailable;
  // What the part wrote (its failures), or why it could not run.
  std::string output;
};

// Runs part in the child and waits for it; part returns whether it passed.
// Its standard output and error come back in output.
PrivateTerminalsRun RunWithPrivateTerminals(const std::function<bool()>& part);

}  // namespace tagomat::test
