#pragma once

// `fpctl --record FILE ...`: fpctl's own transactions, as the platform records them, for the
// length of one command or session.

#include <string>
#include <vector>

namespace fpctl {

// words is "--record FILE" and the command line to run; run runs that command line.
int recordSession(const std::vector<std::string>& words,
                  int (*run)(const std::vector<std::string>&));

}  // namespace fpctl
