#pragma once

// Recorded transactions (binder_host/recording.h) read back as calls: the operation's name, its
// arguments and result decoded by the package's own types, its status by name, and how deep it
// sits in the calls its thread was serving or waiting for. `fpctl decode`, `fpctl timeline` and
// `fpctl replay` all read recordings through here.

#include <binder_host/recording.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace fpctl {

namespace recording = ::binder_host::recording;
using Json = nlohmann::ordered_json;

struct DecodedCall {
    const recording::Transaction* record = nullptr;
    std::string interface;  // "ISession"; the full descriptor of an interface fpctl does not know
    std::string operation;  // "authenticate"; "code 0x1234" when unknown
    Json args = Json::object();     // by parameter name, in fpctl's JSON form; binders as
                                    // "ISessionCallback#3"
    Json argText = Json::object();  // the same as fpctl prints them, where it differs
    bool decoded = false;           // the arguments were read by the operation's types
    std::string status;  // "OK", "EX_SERVICE_SPECIFIC (-8) service-specific 3", "STATUS_..."
    Json statusJson = Json::object();
    Json result;             // null for none; the result in fpctl's JSON form otherwise
    std::string resultText;  // as fpctl prints it, where that differs
    int depth = 0;           // calls of its thread that enclose it
};

// One transaction on its own (depth 0); t must outlive the result.
DecodedCall decodeTransaction(const recording::Transaction& t);
// The calls of a recording in the order they started, each with its depth.
std::vector<DecodedCall> decodeRecording(const recording::Recording& recording);

// "ISession.authenticate(operationId=4242) -> ICancellationSignal#5"
std::string callText(const DecodedCall& call);
// "14:02:03.123456 tid=77 send   ISession...", indented by depth, one-way calls marked.
std::string callLine(const DecodedCall& call);
Json callJson(const DecodedCall& call);
// "2026-12-22T19:01:02.123456Z" for a CLOCK_REALTIME time in nanoseconds.
std::string utcTime(uint64_t ns);

// Reads path, printing a cut or a corruption as a note on stderr ("fpctl: FILE: ..."); false
// for a file that is no recording (or of another version) or cannot be read.
bool loadRecording(const std::string& path, recording::Recording* out);

// Removes flag from args, if there, and sets *set; true when it was there.
bool takeFlag(std::vector<std::string>* args, const std::string& flag, bool* set);

// `fpctl decode FILE [--json]`.
int decodeCommand(std::vector<std::string> args, bool json);

}  // namespace fpctl
