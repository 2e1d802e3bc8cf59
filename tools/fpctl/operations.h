#pragma once

// The one table of the operations fpctl can call: each row names an operation of IFingerprint
// or ISession, its typed parameters (which drive the parsing and --help), its result, the
// callback that completes it, and the call itself.

#include "client.h"
#include "values.h"

#include <android/binder_auto_utils.h>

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

    int32_t i32(size_t i) const { return std::get<int32_t>(values_.at(i)); }
    int64_t i64(size_t i) const { return std::get<int64_t>(values_.at(i)); }
    float f32(size_t i) const { return std::get<float>(values_.at(i)); }
    const std::string& str(size_t i) const { return std::get<std::string>(values_.at(i)); }
    const std::vector<uint8_t>& bytes(size_t i) const {
        return std::get<std::vector<uint8_t>>(values_.at(i));
    }
    const std::vector<int32_t>& ints(size_t i) const {
        return std::get<std::vector<int32_t>>(values_.at(i));
    }
    const keymaster::HardwareAuthToken& token(size_t i) const {
        return std::get<keymaster::HardwareAuthToken>(values_.at(i));
    }
    const common::OperationContext& context(size_t i) const {
        return std::get<common::OperationContext>(values_.at(i));
    }
    const platform_fp::PointerContext& pointer(size_t i) const {
        return std::get<platform_fp::PointerContext>(values_.at(i));
    }

  private:
    std::vector<Value> values_;
};

struct Outcome {
    ndk::ScopedAStatus status;
    std::string result;  // printed after an OK status; empty for operations without a result
};

struct Operation {
    Target target;
    const char* name;
    std::vector<Param> params;
    const char* result;  // the result's type for --help; nullptr for none
    const char* awaits;  // the callback that completes the operation; nullptr for none
    Outcome (*invoke)(Client& client, const Args& args);
};

const std::vector<Operation>& operations();
const Operation* findOperation(Target target, const std::string& name);

// Parses one word per parameter that takes an argument; on failure says why in *error.
bool parseArguments(const Operation& operation, const std::vector<std::string>& words, Args* args,
                    std::string* error);
// "removeUserData <int userId> <string path> -> int", for --help and usage errors.
std::string signature(const Operation& operation);
// The operation's transaction code: its place among its interface's operations, from 1.
uint32_t transactionCode(const Operation& operation);

}  // namespace fpctl
