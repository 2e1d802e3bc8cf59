#pragma once

// `fpctl trace`: the platform's transaction trace (BINDER_HOST_TRACE) with the operation names
// of this package's interfaces and the platform callbacks its sessions use.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace fpctl {

// The operation a descriptor and transaction code stand for, if fpctl knows the pair.
std::optional<std::string> operationName(const std::string& descriptor, uint32_t code);

// One trace line with "op=<name>" after its code when the pair is known; any other line,
// malformed ones included, as it came.
std::string annotateTraceLine(const std::string& line);

// A trace line as one JSON object: "time", then each key=value (decimal numbers as numbers), and
// a bare word such as "close" as "event". A line that is not a trace line is {"line": ...}.
nlohmann::ordered_json traceLineJson(const std::string& line);

}  // namespace fpctl
