#include "timeline.h"

#include "client.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>

namespace fpctl {
namespace {

struct Placed {
    const DecodedCall* call;
    uint32_t pid;
    uint32_t tid;
    const DecodedCall* sender = nullptr;  // the call that this served one answers
};

bool answers(const DecodedCall& served, const DecodedCall& sent) {
    const recording::Transaction& s = *served.record;
    const recording::Transaction& c = *sent.record;
    return c.direction == recording::Direction::kSend && c.pid != s.pid && c.code == s.code &&
           c.descriptor == s.descriptor && c.request.data == s.request.data &&
           c.startNs <= s.startNs && s.startNs + s.durationNs <= c.startNs + c.durationNs;
}

// A sent two-way call that encloses a served one of another process: the service's handling is
// drawn inside it. The sender's handling of nested calls keeps the order by time.
void placeServedInsideSenders(std::vector<Placed>& placed) {
    for (Placed& served : placed) {
        if (served.call->record->direction != recording::Direction::kServe ||
            served.call->record->isOneway()) {
            continue;
        }
        for (const Placed& sent : placed) {
            if (answers(*served.call, *sent.call)) {
                served.pid = sent.pid;
                served.tid = sent.tid;
                served.sender = sent.call;
                break;
            }
        }
    }
}

}  // namespace

Json timelineJson(const std::vector<recording::Recording>& recordings) {
    std::vector<std::vector<DecodedCall>> decoded;
    for (const recording::Recording& r : recordings) decoded.push_back(decodeRecording(r));
    std::vector<Placed> placed;
    uint64_t origin = std::numeric_limits<uint64_t>::max();
    for (const auto& calls : decoded) {
        for (const DecodedCall& call : calls) {
            placed.push_back({&call, call.record->pid, call.record->tid});
            origin = std::min(origin, call.record->startNs);
        }
    }
    placeServedInsideSenders(placed);

    Json events = Json::array();
    std::map<uint32_t, bool> named;
    for (const recording::Recording& r : recordings) {
        if (named[r.pid]) continue;
        named[r.pid] = true;
        events.push_back({{"ph", "M"},
                          {"name", "process_name"},
                          {"pid", r.pid},
                          {"args", {{"name", "pid " + std::to_string(r.pid)}}}});
    }
    for (const Placed& p : placed) {
        const recording::Transaction& t = *p.call->record;
        Json args = p.call->args;
        args["status"] = p.call->status;
        if (!p.call->result.is_null()) args["result"] = p.call->result;
        if (p.sender != nullptr) {
            args["servedBy"] = "pid " + std::to_string(t.pid) + " tid " + std::to_string(t.tid);
        }
        Json event = {{"name", p.call->interface + "." + p.call->operation},
                      {"cat", t.direction == recording::Direction::kSend ? "send" : "serve"},
                      {"pid", p.pid},
                      {"tid", p.tid},
                      {"ts", static_cast<double>(t.startNs - origin) / 1000.0}};
        if (t.isOneway()) {
            event["ph"] = "i";
            event["s"] = "t";
        } else {
            event["ph"] = "X";
            event["dur"] = static_cast<double>(t.durationNs) / 1000.0;
        }
        event["args"] = std::move(args);
        events.push_back(std::move(event));
    }
    return {{"traceEvents", std::move(events)}, {"displayTimeUnit", "ms"}};
}

int timelineCommand(std::vector<std::string> args) {
    std::string out;
    const auto option = std::find(args.begin(), args.end(), "-o");
    if (option != args.end() && option + 1 != args.end()) {
        out = *(option + 1);
        args.erase(option, option + 2);
    }
    if (args.empty() || out.empty()) {
        std::fprintf(stderr, "fpctl: timeline FILE... -o OUT.json\n");
        return kExitFailure;
    }
    std::vector<recording::Recording> recordings(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (!loadRecording(args[i], &recordings[i])) return kExitFailure;
    }
    std::ofstream file(out, std::ios::trunc);
    file << timelineJson(recordings).dump(1, ' ', false, Json::error_handler_t::replace) << "\n";
    if (!file.flush()) {
        std::fprintf(stderr, "fpctl: timeline: cannot write %s\n", out.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace fpctl
