// What the outputs cost: the program with a log and a command per
// presentation beside the same program without them, on an X server and
// lines of their own, both given the same new identifiers at the same rate
// over the same seconds.
#pragma once

#include <string>
#include <vector>

#include "bench/e2e/identifiers.h"
#include "bench/e2e/measurements.h"

namespace tagomat::bench {

struct OutputsOptions {
  double seconds = 30;
  double presentationsPerSecond = 20;
};

std::vector<Figure> MeasureOutputs(const std::string& program, IdentifierSource& identifiers,
                                   const OutputsOptions& options);

}  // namespace tagomat::bench
