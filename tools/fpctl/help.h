#pragma once

// fpctl's help texts: the whole (--help, and so the man page), one operation or command
// (help <op>, <op> --help), the version, and the words the terminal session completes.

#include "operations.h"

#include <string>
#include <vector>

namespace fpctl {

std::string help();
// Help on one operation or command; empty for an unknown topic.
std::string topicHelp(const std::string& topic);
std::string operationHelp(const Operation& operation);
std::string versionText();

// fpctl's exit statuses, each with what it means: the one list --help, the man page and the
// docs show.
struct ExitStatus {
    int code;
    const char* meaning;
};
const std::vector<ExitStatus>& exitStatuses();
std::string exitStatusText();

struct OptionHelp {
    const char* names;  // "-t, --timeout=MS"
    const char* help;
};
const std::vector<OptionHelp>& optionHelp();

// The man page, in roff, from the same lists as --help.
std::string manPage();

// The words a script line may start with, and every operation name.
std::vector<std::string> scriptWords();
std::vector<std::string> operationNames();

}  // namespace fpctl
