#include "help.h"

#include "commands.h"
#include "op_help.h"

#include <algorithm>

namespace fpctl {
namespace {

// Fills the words of text into lines of at most 78 columns: the first after first, the others
// after indent.
std::string wrap(const std::string& first, const std::string& text, const std::string& indent) {
    // first and indent are written as given and count towards the width. Empty text gives just
    // first and a newline.
    std::string out = first;
    size_t column = first.size();
    // True while the line holds only its prefix. It keeps an extra space from being put after the
    // prefix, and lets a word too long for any line stand alone instead of breaking again and
    // again.
    bool lineStart = true;
    size_t at = 0;
    while (at < text.size()) {
        // After the last space find returns npos, which min turns into the end of the text. The
        // last word is then taken whole, and at moves one past the end, which stops the loop.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word. At column 70 a word of 7 makes 78 and stays, while a
        // word of 8 makes 79 and moves to the next line.
        if (!lineStart && column + 1 + word.size() > 78) {
            out += "\n" + indent;
            column = indent.size();
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
        // Skips exactly one space, so the text should have single spaces between words; a double
        // space would count as an empty word and stay in the output.
        at = end + 1;
    }
    return out + "\n";
}

// "  name  synopsis" lines, with what each does under it.
std::string commandList(const std::vector<Command>& commands) {
    std::string text;
    for (const Command& command : commands) {
        text += "  " + std::string(command.synopsis) + "\n";
        text += wrap("      ", command.help, "      ");
    }
    return text;
}

std::string optionList() {
    std::string text;
    for (const OptionHelp& option : optionHelp()) {
        const std::string names = option.names;
        text += wrap("  " + names + std::string(names.size() < 18 ? 20 - names.size() : 2, ' '),
                     option.help, std::string(22, ' '));
    }
    return text;
}

std::string callbackList() {
    std::string text;
    for (const Callback& callback : callbacks()) {
        text += "  " + std::string(callback.name) + "(" + callback.args + ")\n";
    }
    return text;
}

}  // namespace

// "enroll <HardwareAuthToken hat> -> ICancellationSignal" and what the operation is for.
std::string operationHelp(const Operation& operation) {
    // There are two targets, and the same test below picks the command word, "session" or "call",
    // that reaches the operation from the shell.
    const char* interface = operation.target == Target::kSession ? "ISession" : "IFingerprint";
    std::string text = std::string(interface) + "." + operation.name + ", transaction " +
                       std::to_string(transactionCode(operation)) + "\n  " +
                       (operation.target == Target::kSession ? "session " : "call ") +
                       signature(operation) + "\n";
    // Null when there is no prose for this name. The description and the callbacks paragraph are
    // then dropped, and the rest still comes from the table.
    const OperationHelp* help = findOperationHelp(operation.name);
    if (help != nullptr) text += "\n" + wrap("  ", help->asks, "  ");
    bool any = false;
    for (const Param& param : operation.params) {
        // The heading is written with the first parameter, so an operation without parameters has
        // no empty "arguments:" section.
        if (!any) text += "\narguments:\n";
        any = true;
        // Parameters that fpctl fills in itself are listed too, but marked, so that the reader
        // does not try to type a value for them.
        text += "  " + std::string(param.name) + ": " + typeName(param.type) +
                (takesArgument(param.type) ? "" : " (fpctl's own, not given)") + "\n";
    }
    text += "\nresult: " + std::string(operation.result != nullptr ? operation.result : "none") +
            "\n";
    // An empty callbacks string means there is nothing to say, and the label is left out with it.
    // The label is the first-line prefix of wrap, so only the following lines get the two-space
    // indent.
    if (help != nullptr && *help->callbacks != '\0') {
        text += wrap("callbacks: ", help->callbacks, "  ");
    }
    // awaits names the callback that ends the operation; null means the call is finished when its
    // reply is back.
    if (operation.awaits != nullptr) {
        text += "fpctl waits for " + std::string(operation.awaits) + " (--timeout)\n";
    }
    return text;
}

// The words a script line may start with, for completion.
std::vector<std::string> scriptWords() {
    std::vector<std::string> words;
    for (const Command& command : scriptCommands()) words.push_back(command.name);
    for (const Operation& operation : operations()) {
        if (operation.target == Target::kSession) words.push_back(operation.name);
    }
    return words;
}

// Covers both targets in table order, because "help" and "call" share this one list. Nothing is
// filtered, so after "call" session operations are offered as well.
std::vector<std::string> operationNames() {
    std::vector<std::string> names;
    for (const Operation& operation : operations()) names.push_back(operation.name);
    return names;
}

std::string help() {
    std::string text =
            "Usage: fpctl [OPTION]... COMMAND [ARGUMENT]...\n"
            "Talks to the fingerprint service across processes and prints what comes back: each\n"
            "call's status (with the status and exception names), its result, and every callback\n"
            "fpctl's own ISessionCallback and IFidoAuthenticationCallback receive, with the time "
            "it\n"
            "arrived.\n"
            "\n"
            "Options (before the command or right after it, up to the first other word or --;\n"
            "--name=value works too):\n" +
            optionList() +
            "\n"
            "Commands:\n" +
            commandList(toolCommands()) +
            "\n"
            "IFingerprint operations (call):\n";
    for (Target target : {Target::kFingerprint, Target::kSession}) {
        if (target == Target::kSession) text += "\nISession operations (session, script):\n";
        for (const Operation& operation : operations()) {
            if (operation.target == target) text += "  " + signature(operation) + "\n";
        }
    }
    text += "\nAn operation followed by \"then <callback>\" waits for that callback.\n"
            "\nArgument types:\n" +
            describeArgumentSyntax() +
            "\n"
            "Script commands, one per line:\n"
            "  <ISession op> [args]    as for session\n" +
            commandList(scriptCommands()) +
            "\n"
            "In a script # starts a comment; \"...\" keeps spaces and takes \\n \\t \\xHH \\\" "
            "\\\\;\n"
            "'...' is taken as it is. A script stops at the first failure, with that failure's\n"
            "exit status; at a terminal the failure is reported and the session goes on.\n"
            "\n"
            "Callbacks fpctl prints (help <callback>):\n" +
            callbackList() +
            "\n"
            "Output: callbacks are printed as they arrive, as \"[hh:mm:ss.uuuuuu] callback: ...\"\n"
            "(UTC); with --json every status, result, callback and error is one object per line\n"
            "with a \"type\" and the same names.\n"
            "\n"
            "Environment: BINDER_HOST_REGISTRY, the registry directory (else\n"
            "$XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-UID).\n"
            "\n"
            "Exit status:\n" +
            exitStatusText();
    return text;
}

std::string exitStatusText() {
    std::string text;
    for (const ExitStatus& status : exitStatuses()) {
        text += wrap("  " + std::to_string(status.code) +
                             std::string(6 - std::to_string(status.code).size(), ' '),
                     status.meaning, "        ");
    }
    return text;
}

const std::vector<OptionHelp>& optionHelp() {
    static const std::vector<OptionHelp> options = {
            {"-s, --service=NAME",
             "the service (default "
             "vendor.velka.hardware.biometrics.fingerprint.IFingerprint/default)"},
            {"    --sensor=ID", "sensor of the session fpctl opens (default 0)"},
            {"-u, --user=ID", "user of that session (default 0)"},
            {"-t, --timeout=MS",
             "how long any wait lasts: for the service, a call's reply, a callback, a dump or a "
             "shell command (default 5000)"},
            {"-j, --json", "print every record as one JSON object per line"},
            {"-h, --help", "this text"},
            {"-V, --version", "fpctl's version and the package it speaks"},
            {"    --record FILE", "(first of all) records this run's transactions to FILE"},
    };
    return options;
}

const std::vector<ExitStatus>& exitStatuses() {
    static const std::vector<ExitStatus> statuses = {
            {kExitOk, "success"},
            {kExitServiceError,
             "the service answered with an error status (an exception, a service-specific error, "
             "a refused dump or shell command)"},
            {kExitUsage,
             "fpctl refused the command line, a script line or an argument; nothing was sent"},
            {kExitUnreachable,
             "the service is not registered, is no IFingerprint, died (a wait then ends at once) "
             "or the transport failed"},
            {kExitTimedOut, "a call, wait, callback, dump or shell command outlasted --timeout"},
            {kExitInterrupted, "Ctrl-C outside an interactive session"},
    };
    return statuses;
}

std::string topicHelp(const std::string& topic) {
    if (topic == "raw") {
        return "call raw [--oneway] <code> [type:value]...   (IFingerprint)\n"
               "session raw [--oneway] <code> [type:value]...  (ISession; raw in a script)\n"
               "\n"
               "  Sends one transaction with the code (flags FLAG_PRIVATE_VENDOR, and FLAG_ONEWAY\n"
               "  with --oneway) after the interface token, with one field per type:value (or\n"
               "  type and value as two words) in order. The types are those of the operations\n"
               "  (int, long, float, string, bytes, int[], HardwareAuthToken, OperationContext,\n"
               "  PointerContext), and a device's `service call` names i32, i64, f and s16.\n"
               "\n"
               "result: the reply's status, then its remaining bytes in hex\n";
    }
    for (Target target : {Target::kFingerprint, Target::kSession}) {
        if (const Operation* operation = findOperation(target, topic)) {
            return operationHelp(*operation);
        }
    }
    if (const Command* command = findScriptCommand(topic)) {
        return "script command: " + std::string(command->synopsis) + "\n" +
               wrap("  ", command->help, "  ");
    }
    for (const Command& command : toolCommands()) {
        if (topic == command.name) {
            return "fpctl " + std::string(command.synopsis) + "\n" + wrap("  ", command.help, "  ");
        }
    }
    if (const Callback* callback = findCallback(topic)) {
        return std::string(callback->interface) + "." + callback->name + "(" + callback->args +
               ")\n" + wrap("  ", callback->help, "  ") +
               "  fpctl prints it when it comes; a script waits for it with expect " +
               callback->name + " [text]\n";
    }
    return "";
}

// These are the constants fpctl was built with, so no service is needed. A running service may
// answer the version and hash commands with other values.
std::string versionText() {
    return std::string("fpctl ") + FPCTL_VERSION + "\n" + vendor_fp::IFingerprint::descriptor +
           " and its session, interface version " +
           std::to_string(vendor_fp::IFingerprint::version) + ", hash " +
           vendor_fp::IFingerprint::hash + "\n";
}

}  // namespace fpctl
