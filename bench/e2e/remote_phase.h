// The program looked at from another desktop: its window on an X server it
// reaches over TCP, through a relay on 127.0.0.1 that counts the bytes and
// can delay them, as a link would. No shared memory crosses such a link.
#pragma once

#include <string>
#include <vector>

#include "bench/e2e/identifiers.h"
#include "bench/e2e/measurements.h"

namespace tagomat::bench {

struct RemoteOptions {
  int changedFrames = 20;      // frames whose bytes and changed pixels are counted
  double delayedSeconds = 10;  // frames at the rate below over the delayed link
  double delayedRate = 20;     // frames per second
  int delayMs = 80;            // each way
};

// Runs the program at the path on a server of its own and measures the
// bytes of its first picture and of each new tag, and its latency over a
// slow link. Keys and labels start with the prefixes given.
std::vector<Figure> MeasureRemote(const std::string& program, const std::string& keyPrefix,
                                  const std::string& labelPrefix, IdentifierSource& identifiers,
                                  const RemoteOptions& options);

}  // namespace tagomat::bench
