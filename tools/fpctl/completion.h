#pragma once

// Completion from fpctl's own tables, for the shells (the hidden `fpctl complete` command, which
// the bash, zsh and fish scripts it prints call back) and for the interactive session.

#include <string>
#include <vector>

namespace fpctl {

// The marker that asks the shell for its own completion of file names.
inline constexpr char kCompleteFiles[] = "@files";

// The candidates for the last of words (the word under the cursor, maybe empty): words are an
// fpctl command line after "fpctl" when scriptLine is false, or a script line.
std::vector<std::string> completeWords(const std::vector<std::string>& words, bool scriptLine);

// The completion script for shell ("bash", "zsh", "fish"); empty for another shell.
std::string completionScript(const std::string& shell);

// fpctl complete bash|zsh|fish prints the script; fpctl complete line|script-line WORD...
// the candidates for the last word (an fpctl command line after "fpctl", or a script line),
// one per line.
int completeCommand(const std::vector<std::string>& args);

}  // namespace fpctl
