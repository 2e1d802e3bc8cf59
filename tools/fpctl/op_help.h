#pragma once

// What each operation asks, what comes back and which callbacks follow, for `fpctl help <op>`,
// `--help` after an operation and the man page. Kept apart from the operation table so that the
// table stays the one place of names, types and calls.

#include <string>

namespace fpctl {

struct OperationHelp {
    const char* name;
    const char* asks;       // what the call asks the service for
    const char* callbacks;  // the callbacks that follow, "" for none
};

// Null for a name without help text.
const OperationHelp* findOperationHelp(const std::string& name);

}  // namespace fpctl
