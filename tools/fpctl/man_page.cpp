// fpctl's man page, made from the lists --help is made from: options, commands, one entry per
// operation, script commands, callbacks, exit statuses.

#include "commands.h"
#include "help.h"
#include "op_help.h"
#include "operations.h"
#include "values.h"

#include <sstream>
#include <string>

namespace fpctl {
namespace {

// Text as roff shows it literally: backslashes and minus signs escaped, no line that starts
// with a control character.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

void entry(std::ostringstream& page, const std::string& term, const std::string& text) {
    page << ".TP\n.B " << roff(term) << "\n" << roff(text) << "\n";
}

}  // namespace

std::string manPage() {
    std::ostringstream page;
    page << ".TH FPCTL 1 \"\" \"fpctl " << FPCTL_VERSION << "\" \"User Commands\"\n"
         << ".SH NAME\nfpctl \\- command\\-line client of the fingerprint service\n"
         << ".SH SYNOPSIS\n.B fpctl\n[\\fIOPTION\\fR]... \\fICOMMAND\\fR [\\fIARGUMENT\\fR]...\n"
         << ".br\n.B fpctl session script\n[\\fIFILE\\fR]\n"
         << ".SH DESCRIPTION\n"
         << roff("fpctl talks to a " + std::string(vendor_fp::IFingerprint::descriptor) +
                 " service across processes and prints what comes back: each call's status "
                 "(with the status and exception names), its result, and every callback its "
                 "own ISessionCallback and IFidoAuthenticationCallback receive, with the time it "
                 "arrived. With --json every record is one JSON object per line.")
         << "\n.SH OPTIONS\n"
         << roff("Options go before the command or right after it, up to the first other word "
                 "or --.")
         << "\n";
    for (const OptionHelp& option : optionHelp()) {
        std::string names = option.names;
        names.erase(0, names.find_first_not_of(' '));
        entry(page, names, option.help);
    }
    page << ".SH COMMANDS\n";
    for (const Command& command : toolCommands()) entry(page, command.synopsis, command.help);
    for (Target target : {Target::kFingerprint, Target::kSession}) {
        page << ".SS "
             << (target == Target::kFingerprint ? "IFingerprint operations (call)"
                                                : "ISession operations (session)")
             << "\n";
        for (const Operation& operation : operations()) {
            if (operation.target != target) continue;
            const OperationHelp* help = findOperationHelp(operation.name);
            std::string text = help != nullptr ? help->asks : "";
            if (help != nullptr && *help->callbacks != '\0') {
                text += std::string(" Callbacks: ") + help->callbacks + ".";
            }
            entry(page, signature(operation), text);
        }
    }
    page << ".SS Script commands\n"
         << roff("One per line; an ISession operation's name runs it in the script's session. A "
                 "script stops at the first failure with its exit status; at a terminal the "
                 "failure is reported and the session goes on.")
         << "\n";
    for (const Command& command : scriptCommands()) entry(page, command.synopsis, command.help);
    page << ".SS Callbacks\n";
    for (const Callback& callback : callbacks()) {
        entry(page,
              std::string(callback.interface) + "." + callback.name + "(" + callback.args + ")",
              callback.help);
    }
    page << ".SS Argument types\n.nf\n"
         << roff(describeArgumentSyntax()) << ".fi\n"
         << roff("Arguments may also be one JSON object (-d TEXT, -d @FILE, -d @-): int64 "
                 "values as strings or numbers, enumerations by name, parcelables as objects.")
         << "\n.SH EXIT STATUS\n";
    for (const ExitStatus& status : exitStatuses()) {
        entry(page, std::to_string(status.code), status.meaning);
    }
    page << ".SH ENVIRONMENT\n";
    entry(page, "BINDER_HOST_REGISTRY",
          "the registry directory where services and clients find each other");
    entry(page, "XDG_RUNTIME_DIR",
          "without BINDER_HOST_REGISTRY the registry is $XDG_RUNTIME_DIR/binder-host, else "
          "/tmp/binder-host-UID");
    entry(page, "BINDER_HOST_TRACE", "a file the platform writes a line per transaction to");
    entry(page, "XDG_STATE_HOME, HOME", "where the interactive session keeps its history");
    page << ".SH FILES\n";
    entry(page, "$XDG_STATE_HOME/fpctl/history, else ~/.local/state/fpctl/history",
          "the lines typed in interactive sessions (mode 0600)");
    entry(page, "$BINDER_HOST_REGISTRY, $XDG_RUNTIME_DIR/binder-host, /tmp/binder-host-UID",
          "the registry of services (mode 0700)");
    return page.str();
}

}  // namespace fpctl
