#pragma once

// The one table of the operations fpctl can call: each row names an operation of IFingerprint
// or ISession by its member pointer, which gives the parameter and result types (they drive the
// parsing, --help and the call itself), with the names fpctl shows and the callback that
// completes it.

#include "client.h"
#include "values.h"

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>

#include <android/binder_auto_utils.h>

#include <memory>

#include <string>
#include <utility>
#include <vector>

namespace fpctl {

enum class Target { kFingerprint, kSession };

struct Param {
    ArgType type;
    const char* name;
};

// The parsed arguments of one call, one value per parameter (callbacks hold none).
class Args {
  public:
    explicit Args(std::vector<Value> values = {}) : values_(std::move(values)) {}

    // The value of parameter i, of the type the operation takes there.
    template <class T>
    const T& get(size_t i) const {
        return std::get<T>(values_.at(i));
    }

  private:
    std::vector<Value> values_;
};

struct Outcome {
    ndk::ScopedAStatus status;
    std::string result;  // printed after an OK status; empty for operations without a result
    json::Json value;    // the result in its JSON form
    // What the caller keeps for later operations: a new session, the signal that cancels.
    std::shared_ptr<vendor_fp::ISession> session;
    std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal> signal;
};

struct Operation {
    Target target;
    const char* name;
    std::vector<Param> params;
    const char* result;  // the result's type for --help; nullptr for none
    const char* awaits;  // the callback that completes the operation; nullptr for none
    // Safe on any thread: it touches only what peers and args hold.
    Outcome (*invoke)(const Peers& peers, const Args& args);
};

const std::vector<Operation>& operations();
const Operation* findOperation(Target target, const std::string& name);

// Parses one word per parameter that takes an argument; on failure says why in *error.
bool parseArguments(const Operation& operation, const std::vector<std::string>& words, Args* args,
                    std::string* error);
// The arguments as one JSON object with a member per parameter that takes an argument, by the
// parameter's name; on failure says why in *error.
bool parseJsonArguments(const Operation& operation, const json::Json& object, Args* args,
                        std::string* error);
// "removeUserData <int userId> <string path> -> int", for --help and usage errors.
std::string signature(const Operation& operation);
// The operation's transaction code: its place among its interface's operations, from 1.
uint32_t transactionCode(const Operation& operation);

}  // namespace fpctl
