#pragma once

// fpctl's own words besides the operations: the commands of its command line, the commands of
// a script, and the callbacks fpctl's callback objects receive. Help, completion and the man
// page are made from these lists.

#include <string>
#include <vector>

namespace fpctl {

struct Command {
    const char* name;
    const char* synopsis;  // "expect <callback> [text]"
    const char* help;
};

// The commands fpctl takes on its command line.
const std::vector<Command>& toolCommands();
// The commands a script line may start with (besides an ISession operation's name).
const std::vector<Command>& scriptCommands();
const Command* findScriptCommand(const std::string& name);

struct Callback {
    const char* interface;
    const char* name;
    const char* args;  // "enrollmentId, remaining"
    const char* help;
};

const std::vector<Callback>& callbacks();
const Callback* findCallback(const std::string& name);

}  // namespace fpctl
