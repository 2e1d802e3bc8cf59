#pragma once

// Where script lines come from: a terminal, with prompt, history, line editing and completion,
// or a file or pipe, read as it is. Both print callbacks while they wait for a line: whenever
// wakeFd becomes readable they call onWake.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fpctl {

class LineInput {
  public:
    virtual ~LineInput() = default;
    // The next line, without its end; false at the end of the input or, from a file or a
    // pipe, at Ctrl-C (interrupted() then says so). At a terminal Ctrl-C drops the line typed.
    virtual bool read(std::string* line) = 0;
    virtual bool interrupted() const { return false; }
    // Around output printed while read() waits: clear the prompt line, then draw it again.
    virtual void beforeOutput() {}
    virtual void afterOutput() {}
};

std::unique_ptr<LineInput> makeStreamInput(int fd, int wakeFd, std::function<void()> onWake);
// The candidates for the last of the words of a line (the one under the cursor).
using Completer = std::function<std::vector<std::string>(const std::vector<std::string>& words)>;

// The lines typed are kept in the user's state directory ($XDG_STATE_HOME/fpctl/history, else
// ~/.local/state/fpctl/history) from one session to the next.
std::unique_ptr<LineInput> makeTerminalInput(int wakeFd, std::function<void()> onWake,
                                             Completer completer);

}  // namespace fpctl
