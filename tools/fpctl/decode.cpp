#include "decode.h"
#include "json_mapping.h"

#include "client.h"
#include "operations.h"
#include "trace.h"
#include "values.h"

#include <aidl/runtime/codec.h>
#include <aidl/runtime/wire.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace fpctl {
namespace {

namespace runtime = ::aidl::runtime;

std::string shortName(const std::string& descriptor) {
    const size_t dot = descriptor.rfind('.');
    return dot == std::string::npos ? descriptor : descriptor.substr(dot + 1);
}

std::string binderText(const recording::Object& object) {
    if (object.handle == 0) return "null";
    return shortName(object.descriptor) + "#" + std::to_string(object.handle);
}

// A recorded parcel to read values from: its data in a parcel of its own; its binders are
// looked up among the recorded objects by position, since none of them lives here.
class RecordedParcel {
  public:
    explicit RecordedParcel(const recording::Parcel& recorded)
        : recorded_(recorded), parcel_(AParcel_create()) {
        ok_ = AParcel_unmarshal(parcel_.get(), recorded.data.data(), recorded.data.size()) ==
              STATUS_OK;
    }
    const AParcel* get() const { return parcel_.get(); }
    bool ok() const { return ok_; }

    // Past the interface token a request starts with.
    bool skipToken() {
        int32_t word = 0;
        std::string descriptor;
        for (int i = 0; i < 3 && ok_; ++i) ok_ = AParcel_readInt32(get(), &word) == STATUS_OK;
        return ok_ && (ok_ = runtime::readValue(get(), &descriptor) == STATUS_OK);
    }

    template <class T>
    std::optional<T> read() {
        T value{};
        if (!ok_ || runtime::readValue(get(), &value) != STATUS_OK)
            return ok_ = false, std::nullopt;
        return value;
    }

    std::optional<std::string> binder() {
        const int32_t pos = AParcel_getDataPosition(get());
        for (const recording::Object& object : recorded_.objects) {
            if (static_cast<int32_t>(object.offset) == pos) {
                AParcel_setDataPosition(get(), pos + 8);
                return binderText(object);
            }
        }
        ok_ = false;
        return std::nullopt;
    }

  private:
    struct Deleter {
        void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
    };
    const recording::Parcel& recorded_;
    std::unique_ptr<AParcel, Deleter> parcel_;
    bool ok_ = false;
};

// A value in fpctl's JSON form (json_mapping.h) and as fpctl prints it.
struct Decoded {
    Json json;
    std::string text;
};

template <class T, class Format>
Decoded readAs(RecordedParcel& in, Format format) {
    std::optional<T> value = in.template read<T>();
    if (!value) return {};
    return {json::toJson(*value), format(*value)};
}

std::string plainText(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// One value of type; null when the parcel does not hold one.
Decoded readArgument(RecordedParcel& in, ArgType type) {
    const auto text = [](const auto& value) { return ::aidl::runtime::valueToString(value); };
    switch (type) {
        case ArgType::kInt:
            return readAs<int32_t>(in, text);
        case ArgType::kLong:
            return readAs<int64_t>(in, text);
        case ArgType::kFloat:
            return readAs<float>(in, text);
        case ArgType::kString:
            return readAs<std::string>(in, [](const std::string& value) { return value; });
        case ArgType::kBytes:
            return readAs<std::vector<uint8_t>>(in, formatBytes);
        case ArgType::kIntArray:
            return readAs<std::vector<int32_t>>(in, text);
        case ArgType::kAuthToken:
            return readAs<keymaster::HardwareAuthToken>(in, text);
        case ArgType::kOperationContext:
            return readAs<common::OperationContext>(in, text);
        case ArgType::kPointerContext:
            return readAs<platform_fp::PointerContext>(in, text);
        case ArgType::kSessionCallback:
        case ArgType::kFidoCallback: {
            std::optional<std::string> binder = in.binder();
            return binder ? Decoded{*binder, *binder} : Decoded{};
        }
    }
    return {};
}

// A result as its operation's table names its type.
Decoded readResult(RecordedParcel& in, const std::string& type) {
    if (type == "ISession" || type == "ICancellationSignal") {
        std::optional<std::string> binder = in.binder();
        return binder ? Decoded{*binder, *binder} : Decoded{};
    }
    if (type == "SensorProps[]") {
        return readAs<std::vector<platform_fp::SensorProps>>(in, formatSensorProps);
    }
    for (ArgType candidate : {ArgType::kInt, ArgType::kLong, ArgType::kFloat, ArgType::kString,
                              ArgType::kBytes, ArgType::kIntArray}) {
        if (type == typeName(candidate)) return readArgument(in, candidate);
    }
    return {};
}

std::optional<Target> tableTarget(const std::string& descriptor) {
    if (descriptor == vendor_fp::IFingerprint::descriptor) return Target::kFingerprint;
    if (descriptor == vendor_fp::ISession::descriptor) return Target::kSession;
    return std::nullopt;
}

const Operation* tableOperation(Target target, uint32_t code) {
    for (const Operation& operation : operations()) {
        if (operation.target == target && transactionCode(operation) == code) return &operation;
    }
    return nullptr;
}

// The callbacks' requests are served by fpctl's own callback objects, which read them with the
// package's dispatchers and note each with its parameters' names.
class CallbackDecoder {
  public:
    bool decode(const recording::Transaction& t, DecodedCall* call) {
        ndk::SpAIBinder binder;
        if (t.descriptor == platform_fp::ISessionCallback::descriptor) {
            binder = session_->asBinder();
        } else if (t.descriptor == vendor_fp::IFidoAuthenticationCallback::descriptor) {
            binder = fido_->asBinder();
        } else {
            return false;
        }
        AParcel* in = AParcel_create();
        AParcel* out = nullptr;
        if (AParcel_unmarshal(in, t.request.data.data(), t.request.data.size()) != STATUS_OK) {
            AParcel_delete(in);
            return false;
        }
        const binder_status_t status = AIBinder_transact(binder.get(), t.code, &in, &out, 0);
        AParcel_delete(out);
        bool found = false;
        log_.drain([&](const Event& event) {
            call->operation = event.name;
            call->args = event.args;
            found = true;
        });
        log_.clearWake();
        return status == STATUS_OK && found;
    }

  private:
    EventLog log_;
    std::shared_ptr<SessionCallback> session_ = ndk::SharedRefBase::make<SessionCallback>(&log_);
    std::shared_ptr<FidoCallback> fido_ = ndk::SharedRefBase::make<FidoCallback>(&log_);
};

// Shell and dump requests: their argument words.
Json commandArguments(const recording::Parcel& request) {
    RecordedParcel in(request);
    std::optional<int32_t> count = in.read<int32_t>();
    Json words = Json::array();
    for (int32_t i = 0; count && i < *count && in.ok(); ++i) {
        if (std::optional<std::string> word = in.read<std::string>()) words.push_back(*word);
    }
    return words;
}

void decodeRequest(const recording::Transaction& t, CallbackDecoder& callbacks, DecodedCall* call) {
    call->interface = t.descriptor.empty() ? "root" : shortName(t.descriptor);
    const std::optional<std::string> name = operationName(t.descriptor, t.code);
    call->operation = name ? *name : "code " + std::to_string(t.code);
    switch (recording::platformCode(t.code)) {
        case recording::PlatformCode::kPing:
            call->operation = "ping";
            call->decoded = true;
            return;
        case recording::PlatformCode::kRootQuery:
            call->operation = "root";
            call->decoded = true;
            return;
        case recording::PlatformCode::kDump:
        case recording::PlatformCode::kShell:
            call->operation = recording::platformCode(t.code) == recording::PlatformCode::kDump
                                      ? "dump"
                                      : "shell";
            call->args = {{"args", commandArguments(t.request)}};
            call->decoded = true;
            return;
        case recording::PlatformCode::kNone:
            break;
    }
    if (const std::optional<Target> target = tableTarget(t.descriptor)) {
        const Operation* operation = tableOperation(*target, t.code);
        if (operation == nullptr) return;
        RecordedParcel in(t.request);
        in.skipToken();
        for (const Param& param : operation->params) {
            Decoded value = readArgument(in, param.type);
            if (value.text != plainText(value.json)) call->argText[param.name] = value.text;
            call->args[param.name] = std::move(value.json);
        }
        call->decoded = in.ok();
        return;
    }
    if (callbacks.decode(t, call)) {
        call->decoded = true;
        return;
    }
    // The rest fpctl names (the meta operations, cancel) take no arguments.
    call->decoded = name.has_value();
}

// The reply's status header and result.
void decodeReply(const recording::Transaction& t, DecodedCall* call) {
    const recording::PlatformCode platform = recording::platformCode(t.code);
    ndk::ScopedAStatus status = ndk::ScopedAStatus::fromStatus(t.status);
    std::optional<RecordedParcel> in;
    if (t.hasReply && platform == recording::PlatformCode::kNone) {
        in.emplace(t.reply);
        AStatus* header = nullptr;
        if (AParcel_readStatusHeader(in->get(), &header) == STATUS_OK) {
            status = ndk::ScopedAStatus(header);
        }
    }
    call->status = describeStatus(status);
    const size_t colon = call->status.find(": ");  // "status: " or "transport: "
    if (colon != std::string::npos) call->status.erase(0, colon + 2);
    call->statusJson = statusFields(status);
    if (platform == recording::PlatformCode::kRootQuery && t.hasReply && !t.reply.objects.empty()) {
        call->result = binderText(t.reply.objects[0]);
    }
    if (!in || !status.isOk()) return;
    Decoded result;
    if (t.code == runtime::kGetInterfaceVersion) {
        result = readArgument(*in, ArgType::kInt);
    } else if (t.code == runtime::kGetInterfaceHash) {
        result = readArgument(*in, ArgType::kString);
    } else if (const std::optional<Target> target = tableTarget(t.descriptor)) {
        const Operation* operation = tableOperation(*target, t.code);
        if (operation != nullptr && operation->result != nullptr) {
            result = readResult(*in, operation->result);
        }
    }
    if (result.text != plainText(result.json)) call->resultText = result.text;
    call->result = std::move(result.json);
}

// Depth by thread: a call lies inside another of its thread when it starts and ends within it.
void assignDepths(std::vector<DecodedCall>& calls) {
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint64_t>> openEnds;  // by pid, tid
    for (DecodedCall& call : calls) {
        const recording::Transaction& t = *call.record;
        std::vector<uint64_t>& ends = openEnds[{t.pid, t.tid}];
        const uint64_t end = t.startNs + t.durationNs;
        while (!ends.empty() && ends.back() < end) ends.pop_back();
        call.depth = static_cast<int>(ends.size());
        ends.push_back(end);
    }
}

}  // namespace

DecodedCall decodeTransaction(const recording::Transaction& t) {
    static CallbackDecoder callbacks;
    DecodedCall call;
    call.record = &t;
    decodeRequest(t, callbacks, &call);
    decodeReply(t, &call);
    return call;
}

std::vector<DecodedCall> decodeRecording(const recording::Recording& recording) {
    std::vector<const recording::Transaction*> order;
    for (const recording::Transaction& t : recording.transactions) order.push_back(&t);
    // Records are written as calls end; an enclosing call comes first among those that start
    // together.
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        if (a->startNs != b->startNs) return a->startNs < b->startNs;
        return a->durationNs > b->durationNs;
    });
    std::vector<DecodedCall> calls;
    for (const recording::Transaction* t : order) calls.push_back(decodeTransaction(*t));
    assignDepths(calls);
    return calls;
}

std::string utcTime(uint64_t ns) {
    const time_t seconds = static_cast<time_t>(ns / 1000000000u);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    const size_t used = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + used, sizeof text - used, ".%06uZ",
                  static_cast<unsigned>(ns % 1000000000u / 1000));
    return text;
}

std::string callText(const DecodedCall& call) {
    std::string text = call.interface + "." + call.operation + "(";
    bool first = true;
    for (auto item = call.args.begin(); item != call.args.end(); ++item) {
        const auto printed = call.argText.find(item.key());
        text += (first ? "" : ", ") + item.key() + "=" +
                (printed != call.argText.end() ? printed->get<std::string>()
                                               : plainText(item.value()));
        first = false;
    }
    text += ")";
    if (call.record->isOneway()) return call.status == "OK" ? text : text + " -> " + call.status;
    if (call.status != "OK") return text + " -> " + call.status;
    if (call.result.is_null()) return text + " -> OK";
    return text + " -> " + (call.resultText.empty() ? plainText(call.result) : call.resultText);
}

std::string callLine(const DecodedCall& call) {
    const recording::Transaction& t = *call.record;
    std::string line = utcTime(t.startNs) + " pid=" + std::to_string(t.pid) +
                       " tid=" + std::to_string(t.tid) +
                       (t.direction == recording::Direction::kSend ? " send  " : " serve ") +
                       std::string(2 * static_cast<size_t>(call.depth), ' ') +
                       (t.isOneway() ? "oneway " : "") + callText(call);
    if (!call.decoded)
        line += " [not decoded: " + std::to_string(t.request.data.size()) + " bytes]";
    return line;
}

Json callJson(const DecodedCall& call) {
    const recording::Transaction& t = *call.record;
    Json json = {{"time", utcTime(t.startNs)},
                 {"durationUs", t.durationNs / 1000},
                 {"pid", t.pid},
                 {"tid", t.tid},
                 {"direction", t.direction == recording::Direction::kSend ? "send" : "serve"},
                 {"oneway", t.isOneway()},
                 {"depth", call.depth},
                 {"interface", call.interface},
                 {"operation", call.operation},
                 {"target", t.target},
                 {"args", call.args},
                 {"decoded", call.decoded}};
    for (const auto& [key, value] : call.statusJson.items()) json[key] = value;
    if (!call.result.is_null()) json["result"] = call.result;
    return json;
}

bool takeFlag(std::vector<std::string>* args, const std::string& flag, bool* set) {
    const auto it = std::find(args->begin(), args->end(), flag);
    if (it == args->end()) return false;
    args->erase(it);
    *set = true;
    return true;
}

bool loadRecording(const std::string& path, recording::Recording* out) {
    const recording::ReadResult read = recording::readFile(path, out);
    if (read.kind == recording::ReadResult::kComplete) return true;
    std::fprintf(stderr, "fpctl: %s: %s%s\n", path.c_str(), read.message.c_str(),
                 read.kind == recording::ReadResult::kTruncated
                         ? " (the records before it are read)"
                         : "");
    // Damage past the file header leaves the records before it; a foreign file leaves none.
    return read.kind != recording::ReadResult::kCorrupt ||
           read.offset >= recording::kFileHeaderBytes;
}

int decodeCommand(std::vector<std::string> args, bool json) {
    takeFlag(&args, "--json", &json);
    if (args.size() != 1) {
        std::fprintf(stderr, "fpctl: decode FILE [--json]\n");
        return kExitFailure;
    }
    recording::Recording recording;
    if (!loadRecording(args[0], &recording)) return kExitFailure;
    if (!recording.packageHash.empty() && recording.packageHash != vendor_fp::IFingerprint::hash) {
        std::fprintf(stderr, "fpctl: %s: recorded with package hash %s, this fpctl has %s\n",
                     args[0].c_str(), recording.packageHash.c_str(),
                     vendor_fp::IFingerprint::hash.c_str());
    }
    for (const DecodedCall& call : decodeRecording(recording)) {
        const std::string line =
                json ? callJson(call).dump(-1, ' ', false, Json::error_handler_t::replace)
                     : callLine(call);
        std::printf("%s\n", line.c_str());
    }
    if (!recording.stopReason.empty()) {
        std::fprintf(stderr, "fpctl: %s: recording stopped: %s\n", args[0].c_str(),
                     recording.stopReason.c_str());
    }
    return kExitOk;
}

}  // namespace fpctl
