#include "completion.h"

#include "commands.h"
#include "help.h"
#include "operations.h"

#include <binder_host/status_names.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fpctl {
namespace {

// fpctl's options, and whether each takes a value.
const struct {
    const char* name;
    bool takesValue;
} kOptionWords[] = {
        {"--service", true}, {"-s", true},        {"--sensor", true}, {"--user", true},
        {"-u", true},        {"--timeout", true}, {"-t", true},       {"--json", false},
        {"-j", false},       {"--help", false},   {"-h", false},      {"--version", false},
        {"-V", false},
};

bool optionTakesValue(const std::string& word) {
    for (const auto& option : kOptionWords) {
        if (word == option.name) return option.takesValue;
    }
    return false;
}

std::vector<std::string> longOptions() {
    std::vector<std::string> names;
    for (const auto& option : kOptionWords) {
        if (std::strncmp(option.name, "--", 2) == 0) names.push_back(option.name);
    }
    return names;
}

std::vector<std::string> operationsOf(Target target) {
    std::vector<std::string> names;
    for (const Operation& operation : operations()) {
        if (operation.target == target) names.push_back(operation.name);
    }
    return names;
}

std::vector<std::string> helpTopics() {
    std::vector<std::string> topics = operationNames();
    topics.push_back("raw");
    for (const Command& command : scriptCommands()) topics.push_back(command.name);
    for (const Command& command : toolCommands()) {
        topics.push_back(std::string(command.name).substr(0, std::strcspn(command.name, " ")));
    }
    for (const Callback& callback : callbacks()) topics.push_back(callback.name);
    return topics;
}

std::vector<std::string> callbackNames() {
    std::vector<std::string> names;
    for (const Callback& callback : callbacks()) names.push_back(callback.name);
    return names;
}

std::vector<std::string> toolCommandNames() {
    std::vector<std::string> names;
    for (const Command& command : toolCommands()) {
        names.push_back(std::string(command.name).substr(0, std::strcspn(command.name, " ")));
    }
    return names;
}

// What expect-status takes: OK and the exceptions by name.
std::vector<std::string> statusNames() {
    std::vector<std::string> names = {"OK"};
    for (int32_t code = -256; code < 0; ++code) {
        if (const char* name = binder_host::exceptionName(code)) names.push_back(name);
    }
    return names;
}

// What may follow command when args (the words after it) are complete and one more is typed;
// nullopt-like empty for nothing.
std::vector<std::string> nextWords(const std::string& command, const std::vector<std::string>& args,
                                   bool scriptLine) {
    const size_t at = args.size();
    if (command == "help") return at == 0 ? helpTopics() : std::vector<std::string>{};
    if (command == "call") {
        if (at != 0) return {};
        std::vector<std::string> words = operationsOf(Target::kFingerprint);
        words.insert(words.begin(), "raw");
        return words;
    }
    if (command == "session" && !scriptLine) {
        if (at == 0) {
            std::vector<std::string> words = operationsOf(Target::kSession);
            words.insert(words.begin(), {"script", "raw"});
            return words;
        }
        if (at == 1 && args[0] == "script") return {kCompleteFiles};
        return {};
    }
    if (command == "trace" && !scriptLine)
        return at == 0 ? std::vector<std::string>{kCompleteFiles} : std::vector<std::string>{};
    if (command == "expect" && scriptLine)
        return at == 0 ? callbackNames() : std::vector<std::string>{};
    if (command == "expect-status" && scriptLine) {
        if (at == 0) return statusNames();
        if (at == 1) return scriptWords();
        return nextWords(args[1], {args.begin() + 2, args.end()}, true);
    }
    return {};
}

}  // namespace

std::vector<std::string> completeWords(const std::vector<std::string>& words, bool scriptLine) {
    if (words.empty()) return {};
    const std::string& current = words.back();
    std::vector<std::string> candidates;
    // The command is the first word that is neither an option nor an option's value.
    size_t command = 0;
    if (!scriptLine) {
        while (command + 1 < words.size()) {
            const std::string& word = words[command];
            if (word == "--") {
                ++command;
                break;
            }
            if (word.empty() || word[0] != '-') break;
            command += optionTakesValue(word) ? 2 : 1;
        }
    }
    if (command + 1 >= words.size()) {
        if (command >= words.size()) return {};  // the value of an option
        if (!scriptLine && !current.empty() && current[0] == '-') {
            candidates = longOptions();
        } else {
            candidates = scriptLine ? scriptWords() : toolCommandNames();
        }
    } else {
        std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(command) + 1,
                                      words.end() - 1);
        if (!scriptLine) {
            // fpctl's options right after the command.
            size_t skip = 0;
            while (skip < args.size() && !args[skip].empty() && args[skip][0] == '-' &&
                   args[skip] != "--") {
                skip += optionTakesValue(args[skip]) ? 2 : 1;
            }
            if (skip > args.size()) return {};  // the value of an option
            if (args.empty() && !current.empty() && current[0] == '-' && current != "-") {
                candidates = longOptions();
            }
            args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(skip));
        }
        if (candidates.empty()) candidates = nextWords(words[command], args, scriptLine);
    }
    if (candidates.size() == 1 && candidates[0] == kCompleteFiles) return candidates;
    std::vector<std::string> matching;
    for (const std::string& candidate : candidates) {
        if (candidate.compare(0, current.size(), current) == 0 &&
            std::find(matching.begin(), matching.end(), candidate) == matching.end()) {
            matching.push_back(candidate);
        }
    }
    return matching;
}

std::string completionScript(const std::string& shell) {
    // Each script asks fpctl for the candidates of the word under the cursor, so that the
    // completion always matches the fpctl that runs; "@files" hands back to file completion.
    if (shell == "bash") {
        return "# bash completion for fpctl, printed by `fpctl complete bash`\n"
               "_fpctl() {\n"
               "    local IFS=$'\\n'\n"
               "    local -a candidates\n"
               "    candidates=($(command fpctl complete line \"${COMP_WORDS[@]:1:COMP_CWORD}\" "
               "2>/dev/null))\n"
               "    if [[ ${candidates[0]-} == @files ]]; then\n"
               "        COMPREPLY=($(compgen -f -- \"${COMP_WORDS[COMP_CWORD]}\"))\n"
               "    else\n"
               "        COMPREPLY=(\"${candidates[@]}\")\n"
               "    fi\n"
               "}\n"
               "complete -o filenames -F _fpctl fpctl\n";
    }
    if (shell == "zsh") {
        return "#compdef fpctl\n"
               "# zsh completion for fpctl, printed by `fpctl complete zsh`\n"
               "local -a candidates\n"
               "candidates=(${(f)\"$(command fpctl complete line \"${(@)words[2,CURRENT]}\" "
               "2>/dev/null)\"})\n"
               "if [[ ${candidates[1]-} == @files ]]; then\n"
               "    _files\n"
               "else\n"
               "    compadd -- $candidates\n"
               "fi\n";
    }
    if (shell == "fish") {
        return "# fish completion for fpctl, printed by `fpctl complete fish`\n"
               "function __fpctl_complete\n"
               "    set -l words (commandline -opc) (commandline -ct)\n"
               "    set -l candidates (command fpctl complete line $words[2..-1] 2>/dev/null)\n"
               "    if test \"$candidates[1]\" = @files\n"
               "        __fish_complete_path (commandline -ct)\n"
               "    else\n"
               "        printf '%s\\n' $candidates\n"
               "    end\n"
               "end\n"
               "complete -c fpctl -f -a '(__fpctl_complete)'\n";
    }
    return "";
}

int completeCommand(const std::vector<std::string>& args) {
    const char* usage = "fpctl: complete bash|zsh|fish, or complete line|script-line WORD...\n";
    if (args.size() == 1) {
        const std::string script = completionScript(args[0]);
        if (script.empty()) return std::fputs(usage, stderr), 2;
        std::fputs(script.c_str(), stdout);
        return 0;
    }
    if (args.empty() || (args[0] != "line" && args[0] != "script-line")) {
        return std::fputs(usage, stderr), 2;
    }
    const std::vector<std::string> words(args.begin() + 1, args.end());
    for (const std::string& candidate : completeWords(words, args[0] == "script-line")) {
        std::printf("%s\n", candidate.c_str());
    }
    return 0;
}

}  // namespace fpctl
