#pragma once

// `fpctl timeline FILE... -o OUT`: recordings drawn as Chrome trace-event JSON (what Perfetto and
// the browser's tracing page open).

#include "decode.h"

#include <string>
#include <vector>

namespace fpctl {

// The trace events of the recordings' calls: one complete slice per two-way call on its
// thread, an instant per one-way call, each named Interface.operation with its arguments. A
// call served by one of the recordings' processes is drawn inside the call that sent it, on
// the sender's thread, when the sender's recording is among them.
Json timelineJson(const std::vector<recording::Recording>& recordings);

int timelineCommand(std::vector<std::string> args);

}  // namespace fpctl
