#include "replay.h"

#include "client.h"
#include "json_mapping.h"
#include "values.h"

#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

namespace fpctl {
namespace {

using Clock = std::chrono::steady_clock;

// Values smaller than this are too common to be told apart in a request's bytes.
constexpr uint64_t kDistinctiveValue = 0x10000;

struct Callback {
    std::string name;
    Json args;
};

// An integer field, as a number or (a 64-bit one) as its decimal string.
bool integerOf(const Json& value, int64_t* number) {
    return (value.is_number_integer() || value.is_string()) && json::int64FromJson(value, number);
}

std::string valueText(const Json& value) {
    if (value.is_null()) return "none";
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// As a callback prints: "name(key=value, ...)".
std::string callbackText(const Callback& callback) {
    std::string text = callback.name + "(";
    const char* separator = "";
    for (auto item = callback.args.begin(); item != callback.args.end(); ++item) {
        text += separator + item.key() + "=" + valueText(item.value());
        separator = ", ";
    }
    return text + ")";
}

class Replayer {
  public:
    Replayer(const recording::Recording& recording, const ReplayOptions& options)
        : recording_(recording), options_(options) {}

    ReplayOutcome run();

  private:
    bool play(size_t number, const DecodedCall& call, const std::vector<Callback>& expected);
    AIBinder* liveBinder(uint64_t handle, const std::string& descriptor);
    bool buildRequest(const recording::Transaction& t, AParcel** in);
    recording::Parcel capture(const AParcel* reply, const recording::Parcel& recorded);
    binder_status_t sendCommand(const DecodedCall& call, AIBinder* target);
    std::vector<Callback> awaitCallbacks(size_t count, std::chrono::milliseconds wait);
    void compareCallbacks(size_t number, const std::string& name,
                          const std::vector<Callback>& recorded,
                          const std::vector<Callback>& replayed);
    void compare(size_t number, const std::string& name, const std::string& field,
                 const Json& recorded, const Json& replayed);
    bool sameValue(const Json& recorded, const Json& replayed) const;
    void learn(const Json& recorded, const Json& replayed);
    void substitute(std::vector<uint8_t>& data, const recording::Parcel& request) const;
    bool fail(const std::string& error) {
        outcome_.error = error;
        return false;
    }

    const recording::Recording& recording_;
    const ReplayOptions& options_;
    ReplayOutcome outcome_;
    EventLog log_;
    ndk::SpAIBinder service_;
    std::map<uint64_t, ndk::SpAIBinder> live_;  // recorded handle -> binder of this run
    std::vector<std::shared_ptr<ndk::ICInterface>> standIns_;  // the callbacks handed over
    std::map<int64_t, int64_t> chosen_;  // a value the service chose then -> what it chose now
};

ReplayOutcome Replayer::run() {
    service_.set(AServiceManager_checkService(options_.service.c_str()));
    if (service_.get() == nullptr) {
        outcome_.error = options_.service + " is not registered";
        return outcome_;
    }
    const std::vector<DecodedCall> calls = decodeRecording(recording_);
    // The client's own calls, and for each the callbacks it served until its next call.
    std::vector<const DecodedCall*> played;
    std::vector<std::vector<Callback>> followed;
    for (const DecodedCall& call : calls) {
        const recording::Transaction& t = *call.record;
        if (t.direction == recording::Direction::kSend && call.depth == 0) {
            played.push_back(&call);
            followed.emplace_back();
        } else if (t.direction == recording::Direction::kServe && !played.empty()) {
            followed.back().push_back({call.operation, call.args});
        }
    }
    if (played.empty()) {
        outcome_.error = "the recording holds no calls sent by a client";
        return outcome_;
    }
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < played.size(); ++i) {
        if (options_.timing) {
            const uint64_t offset = played[i]->record->startNs - played[0]->record->startNs;
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(offset));
        }
        if (!play(i + 1, *played[i], followed[i])) return outcome_;
        outcome_.calls = i + 1;
    }
    // Callbacks nobody expected that come soon after the last call.
    const std::vector<Callback> late = awaitCallbacks(SIZE_MAX, std::chrono::milliseconds(100));
    const DecodedCall& last = *played.back();
    compareCallbacks(played.size(), last.interface + "." + last.operation, {}, late);
    outcome_.ran = true;
    return outcome_;
}

bool Replayer::play(size_t number, const DecodedCall& call, const std::vector<Callback>& expected) {
    const recording::Transaction& t = *call.record;
    const std::string name = call.interface + "." + call.operation;
    AIBinder* target = liveBinder(t.target, t.descriptor);
    if (target == nullptr) {
        return fail("call " + std::to_string(number) + " " + name + ": its target " +
                    call.interface + "#" + std::to_string(t.target) +
                    " is no binder this replay has");
    }
    recording::Transaction replayed = t;
    replayed.hasReply = false;
    replayed.reply = {};
    if (call.operation == "shell" || call.operation == "dump") {
        replayed.status = sendCommand(call, target);
    } else {
        AParcel* in = nullptr;
        if (!buildRequest(t, &in)) {
            return fail("call " + std::to_string(number) + " " + name + ": " + outcome_.error);
        }
        AParcel* out = nullptr;
        replayed.status = AIBinder_transact(target, t.code, &in, &out, t.flags);
        if (replayed.status == STATUS_OK && !t.isOneway() && out != nullptr) {
            replayed.hasReply = true;
            replayed.reply = capture(out, t.reply);
        }
        AParcel_delete(out);
    }
    const DecodedCall now = decodeTransaction(replayed);
    if (call.status != now.status) {
        outcome_.differences.push_back({number, name, "status", call.status, now.status});
    } else {
        compare(number, name, call.operation + ".result", call.result, now.result);
    }
    compareCallbacks(number, name, expected,
                     expected.empty() ? std::vector<Callback>()
                                      : awaitCallbacks(expected.size(), options_.callbackWait));
    return true;
}

AIBinder* Replayer::liveBinder(uint64_t handle, const std::string& descriptor) {
    if (auto it = live_.find(handle); it != live_.end()) return it->second.get();
    // The service's own binder is the one recorded under its descriptor.
    if (descriptor == vendor_fp::IFingerprint::descriptor) {
        live_[handle] = service_;
        return service_.get();
    }
    return nullptr;
}

// The recorded request with its binders replaced by this run's: those the service handed out
// by what it handed out now, the client's callbacks by fpctl's own.
bool Replayer::buildRequest(const recording::Transaction& t, AParcel** in) {
    std::vector<uint8_t> data = t.request.data;
    // Binders in order, each a whole aligned field within the data, as the platform lays
    // them out; a recording that says otherwise is not played.
    size_t next = 0;
    for (const recording::Object& object : t.request.objects) {
        if (object.offset < next || object.offset % 4 != 0 || object.offset + 8 > data.size()) {
            return fail("the recorded request has a binder at byte " +
                        std::to_string(object.offset) + ", where none can be");
        }
        next = object.offset + 8;
    }
    if (data.size() % 4 != 0) return fail("the recorded request is not whole words");
    substitute(data, t.request);
    AParcel* parcel = AParcel_create();
    size_t pos = 0;
    const auto words = [&](size_t end) {
        for (; pos + 4 <= end; pos += 4) {
            int32_t word;
            std::memcpy(&word, data.data() + pos, 4);
            AParcel_writeInt32(parcel, word);
        }
    };
    for (const recording::Object& object : t.request.objects) {
        words(object.offset);
        AIBinder* binder = nullptr;
        if (object.handle != 0) {
            binder = liveBinder(object.handle, object.descriptor);
            std::shared_ptr<ndk::ICInterface> standIn;
            if (binder == nullptr &&
                object.descriptor == platform_fp::ISessionCallback::descriptor) {
                standIn = ndk::SharedRefBase::make<SessionCallback>(&log_);
            } else if (binder == nullptr &&
                       object.descriptor == vendor_fp::IFidoAuthenticationCallback::descriptor) {
                standIn = ndk::SharedRefBase::make<FidoCallback>(&log_);
            }
            if (standIn != nullptr) {
                live_[object.handle] = standIn->asBinder();
                standIns_.push_back(standIn);
                binder = live_[object.handle].get();
            }
            if (binder == nullptr) {
                AParcel_delete(parcel);
                return fail("no stand-in for the binder " + object.descriptor + "#" +
                            std::to_string(object.handle) + " it passes");
            }
        }
        AParcel_writeStrongBinder(parcel, binder);
        pos = object.offset + 8;
    }
    words(data.size());
    *in = parcel;
    return true;
}

// A reply of this run as a recording keeps one; its binders take the recorded handles of the
// binders at the same places, so that later calls to them find them.
recording::Parcel Replayer::capture(const AParcel* reply, const recording::Parcel& recorded) {
    recording::Parcel out;
    const int32_t size = AParcel_getDataSize(reply);
    for (int32_t pos = 0; pos + 4 <= size;) {
        AParcel_setDataPosition(reply, pos);
        int32_t word = 0;
        if (AParcel_readInt32(reply, &word) == STATUS_OK) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
            out.data.insert(out.data.end(), bytes, bytes + 4);
            pos += 4;
            continue;
        }
        AParcel_setDataPosition(reply, pos);
        AIBinder* binder = nullptr;
        if (AParcel_readStrongBinder(reply, &binder) != STATUS_OK) break;
        ndk::SpAIBinder held(binder);
        recording::Object object{static_cast<uint32_t>(pos), 0, ""};
        for (const recording::Object& then : recorded.objects) {
            if (then.offset == object.offset) object = then;
        }
        if (object.handle != 0 && binder != nullptr) live_[object.handle] = std::move(held);
        if (binder == nullptr) object.handle = 0;
        out.objects.push_back(object);
        out.data.resize(out.data.size() + 8, 0);
        pos += 8;
    }
    return out;
}

binder_status_t Replayer::sendCommand(const DecodedCall& call, AIBinder* target) {
    std::vector<std::string> words;
    for (const Json& word : call.args.value("args", Json::array()))
        words.push_back(valueText(word));
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const auto count = static_cast<uint32_t>(argv.size());
    const binder_status_t status = call.operation == "dump"
                                           ? AIBinder_dump(target, devNull, argv.data(), count)
                                           : binder_host::shellCommand(target, devNull, devNull,
                                                                       devNull, argv.data(), count);
    if (devNull >= 0) ::close(devNull);
    return status;
}

std::vector<Callback> Replayer::awaitCallbacks(size_t count, std::chrono::milliseconds wait) {
    std::vector<Callback> received;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        log_.drain([&](const Event& event) { received.push_back({event.name, event.args}); });
        if (received.size() >= count) break;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wake{log_.wakeFd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wake, 1, static_cast<int>(left.count()) + 1) <= 0) {
            log_.drain([&](const Event& event) { received.push_back({event.name, event.args}); });
            break;
        }
        log_.clearWake();
    }
    for (const Callback& callback : received) log_.claim(callback.name, "");
    return received;
}

void Replayer::compareCallbacks(size_t number, const std::string& name,
                                const std::vector<Callback>& recorded,
                                const std::vector<Callback>& replayed) {
    for (size_t i = 0; i < std::max(recorded.size(), replayed.size()); ++i) {
        const std::string place = "callback " + std::to_string(i + 1);
        if (i >= recorded.size() || i >= replayed.size() || recorded[i].name != replayed[i].name) {
            outcome_.differences.push_back(
                    {number, name, place, i < recorded.size() ? callbackText(recorded[i]) : "none",
                     i < replayed.size() ? callbackText(replayed[i]) : "none"});
            continue;
        }
        for (const auto& [key, value] : recorded[i].args.items()) {
            compare(number, name, recorded[i].name + "." + key, value,
                    replayed[i].args.value(key, Json()));
        }
    }
}

void Replayer::compare(size_t number, const std::string& name, const std::string& field,
                       const Json& recorded, const Json& replayed) {
    if (options_.ignored.count(field) != 0) {
        learn(recorded, replayed);
    } else if (!sameValue(recorded, replayed)) {
        outcome_.differences.push_back(
                {number, name, field, valueText(recorded), valueText(replayed)});
    }
}

// Equal, or the value the service chose this time for the one it chose then.
bool Replayer::sameValue(const Json& recorded, const Json& replayed) const {
    if (recorded == replayed) return true;
    int64_t then = 0;
    int64_t now = 0;
    if (!integerOf(recorded, &then) || !integerOf(replayed, &now)) return false;
    const auto it = chosen_.find(then);
    return it != chosen_.end() && it->second == now;
}

void Replayer::learn(const Json& recorded, const Json& replayed) {
    int64_t then = 0;
    int64_t now = 0;
    if (integerOf(recorded, &then) && integerOf(replayed, &now) && then != now) {
        chosen_[then] = now;
    }
}

// A 64-bit value the service chose then, passed back in a request, becomes the value it chose
// now. Only distinctive values are replaced, and never in a binder's place.
void Replayer::substitute(std::vector<uint8_t>& data, const recording::Parcel& request) const {
    for (const auto& [then, now] : chosen_) {
        const uint64_t magnitude = then < 0 ? -static_cast<uint64_t>(then) : then;
        if (magnitude < kDistinctiveValue) continue;
        for (size_t pos = 0; pos + 8 <= data.size(); pos += 4) {
            const bool onObject = std::any_of(request.objects.begin(), request.objects.end(),
                                              [&](const recording::Object& o) {
                                                  return pos + 8 > o.offset && pos < o.offset + 8;
                                              });
            if (!onObject && std::memcmp(data.data() + pos, &then, 8) == 0) {
                std::memcpy(data.data() + pos, &now, 8);
            }
        }
    }
}

}  // namespace

ReplayOutcome replay(const recording::Recording& recording, const ReplayOptions& options) {
    return Replayer(recording, options).run();
}

std::string differenceText(const Difference& d) {
    return "call " + std::to_string(d.call) + " " + d.name + ": " + d.field + ": recorded " +
           d.recorded + ", replayed " + d.replayed;
}

bool readIgnoreRules(const std::string& path, std::set<std::string>* ignored, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (size_t number = 1; std::getline(file, line); ++number) {
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::string rule = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        if (rule.find('.') == std::string::npos || rule.find_first_of(" \t") != std::string::npos) {
            *error = path + ":" + std::to_string(number) + ": expected Operation.field, not '" +
                     rule + "'";
            return false;
        }
        ignored->insert(rule);
    }
    return true;
}

int replayCommand(std::vector<std::string> args, const std::string& service,
                  std::chrono::milliseconds timeout) {
    ReplayOptions options;
    options.service = service;
    options.callbackWait = timeout;
    takeFlag(&args, "--timing", &options.timing);
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if ((args[i] == "--ignore" || args[i] == "--rules" || args[i] == "-s") && !hasValue) {
            std::fprintf(stderr, "fpctl: replay: %s needs a value\n", args[i].c_str());
            return kExitFailure;
        }
        if (args[i] == "--ignore") {
            options.ignored.insert(args[++i]);
        } else if (args[i] == "--rules") {
            std::string error;
            if (!readIgnoreRules(args[++i], &options.ignored, &error)) {
                std::fprintf(stderr, "fpctl: replay: %s\n", error.c_str());
                return kExitFailure;
            }
        } else if (args[i] == "-s") {
            options.service = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 1) {
        std::fprintf(stderr,
                     "fpctl: replay FILE [--timing] [--ignore Op.field]... [--rules FILE] "
                     "[-s NAME]\n");
        return kExitFailure;
    }
    recording::Recording recording;
    if (!loadRecording(files[0], &recording)) return kExitFailure;
    const ReplayOutcome outcome = replay(recording, options);
    for (const Difference& difference : outcome.differences) {
        std::printf("%s\n", differenceText(difference).c_str());
    }
    if (!outcome.ran) {
        std::fprintf(stderr, "fpctl: replay: %s\n", outcome.error.c_str());
        return kExitFailure;
    }
    std::printf("replayed %zu calls: %zu %s\n", outcome.calls, outcome.differences.size(),
                outcome.differences.size() == 1 ? "difference" : "differences");
    return outcome.differences.empty() ? kExitOk : kExitServiceError;
}

}  // namespace fpctl
