#pragma once

// `fpctl replay FILE`: the calls a recorded client made, played again in order against a running
// service, with the binders it handed over as callbacks replaced by fpctl's own recording ones;
// each reply and the callbacks that followed each call compared with the recording.

#include "decode.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fpctl {

struct ReplayOptions {
    std::string service;  // the instance to play against
    bool timing = false;  // keep the recorded gaps between calls
    // "Operation.field" (a callback's parameter, or "result" of an operation) whose values the
    // service chooses afresh: not compared, and passed back in later calls as the new value.
    std::set<std::string> ignored;
    std::chrono::milliseconds callbackWait{5000};  // for the callbacks a call was followed by
};

struct Difference {
    size_t call;        // the played call's number, from 1
    std::string name;   // the played call's "ISession.enroll"
    std::string field;  // "status", "result", "onEnrollmentProgress.remaining", "callback 2"
    std::string recorded;
    std::string replayed;
};

struct ReplayOutcome {
    bool ran = false;  // false: could not run (error says why)
    std::string error;
    size_t calls = 0;  // calls played
    std::vector<Difference> differences;
};

ReplayOutcome replay(const recording::Recording& recording, const ReplayOptions& options);

// "call 3 ISession.enroll: onEnrollmentProgress.remaining: recorded 2, replayed 3"
std::string differenceText(const Difference& difference);

// Lines of "Operation.field", with # comments.
bool readIgnoreRules(const std::string& path, std::set<std::string>* ignored, std::string* error);

// `fpctl replay FILE [--timing] [--ignore Op.field]... [--rules FILE] [-s NAME]`: exit 0 when
// everything matched, 1 on a difference, 2 when it could not run.
int replayCommand(std::vector<std::string> args, const std::string& service,
                  std::chrono::milliseconds timeout);

}  // namespace fpctl
