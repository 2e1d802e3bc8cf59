/*
 * Reads input lines while staying responsive to callbacks that arrive in the meantime. Both
 * readers block in waitReadable(), which watches the input and the wake descriptor together and
 * runs onWake between pieces of input. The stream reader cuts lines out of a byte buffer; the
 * terminal reader feeds characters to libedit until its line handler reports a full line. Since
 * libedit's hooks are plain functions, they find their object through the static active_ pointer.
 */
#include "input.h"

#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace fpctl {
namespace {

// Waits until fd or wakeFd is readable, calling onWake for each wake; false on a poll error.
bool waitReadable(int fd, int wakeFd, const std::function<void()>& onWake) {
    // onWake has to empty the wake descriptor, otherwise poll returns at once each time and the
    // loop spins.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Wakes are served before the input is reported, so callbacks already received are handled
        // ahead of the next command. Any revents bit counts, not just POLLIN: a closed pipe may
        // raise only POLLHUP, and the read that follows then finds the end.
        if (fds[1].revents != 0) onWake();
        if (fds[0].revents != 0) return true;
    }
}

class StreamInput : public LineInput {
  public:
    StreamInput(int fd, int wakeFd, std::function<void()> onWake)
        : fd_(fd), wakeFd_(wakeFd), onWake_(std::move(onWake)) {}

    // Buffered lines are handed out before more is read, as one read may bring several. Input
    // "a\nb" gives "a", then "b" once the end is reached, then false.
    bool read(std::string* line) override {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            if (ended_) {
                if (buffer_.empty()) return false;
                *line = std::move(buffer_);  // a last line without its newline
                buffer_.clear();
                return true;
            }
            // A poll error is treated as the end of input, so text already buffered is still
            // returned before false.
            if (!waitReadable(fd_, wakeFd_, onWake_)) {
                ended_ = true;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                // A chunk may stop in the middle of a line; the loop goes back to look for a
                // newline in the joined buffer.
                buffer_.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ended_ = true;
            }
        }
    }

  private:
    const int fd_;
    const int wakeFd_;
    const std::function<void()> onWake_;
    std::string buffer_;
    bool ended_ = false;
};

// libedit's readline interface keeps its state in globals; there is one terminal.
class TerminalInput : public LineInput {
  public:
    // The hooks serve whichever object was made last, so only one may be in use at a time.
    TerminalInput(int wakeFd, std::function<void()> onWake, std::vector<std::string> words,
                  std::vector<std::string> operations)
        : wakeFd_(wakeFd),
          onWake_(std::move(onWake)),
          words_(std::move(words)),
          operations_(std::move(operations)) {
        active_ = this;
        rl_readline_name = "fpctl";
        rl_attempted_completion_function = complete;
        using_history();
    }
    ~TerminalInput() override { active_ = nullptr; }

    // The handler is installed for one line and removed again, so the terminal is back in its
    // normal mode while the command runs.
    bool read(std::string* line) override {
        done_ = false;
        rl_callback_handler_install(kPrompt, onLine);
        prompting_ = true;
        while (!done_) {
            if (!waitReadable(STDIN_FILENO, wakeFd_, onWake_)) break;
            rl_callback_read_char();
        }
        prompting_ = false;
        rl_callback_handler_remove();
        // done_ is still false after a poll error, and line_ is empty when libedit reported the
        // end of input. Either one ends the session.
        if (!done_ || !line_) {
            std::fputc('\n', stdout);  // end of input: leave the shell's prompt on a fresh line
            return false;
        }
        // Blank lines are returned like others but kept out of the history.
        if (line_->find_first_not_of(" \t") != std::string::npos) add_history(line_->c_str());
        *line = std::move(*line_);
        return true;
    }

    // Output can come while a line is being typed. This wipes the prompt line first, and
    // afterOutput() draws it again with the typed text, so the two belong around each piece of
    // output. Outside read() both do nothing.
    void beforeOutput() override {
        if (prompting_) std::fputs("\r\033[K", stdout);
    }
    void afterOutput() override {
        if (prompting_) rl_forced_update_display();
    }

  private:
    static constexpr const char* kPrompt = "fpctl> ";

    // Called from rl_callback_read_char() in read(). Null means end of input; otherwise the text
    // was allocated by the library and is freed here after copying.
    static void onLine(char* text) {
        TerminalInput* self = active_;
        self->done_ = true;
        if (text == nullptr) {
            self->line_.reset();
            return;
        }
        self->line_ = std::string(text);
        std::free(text);
    }

    // Command words first on a line; operation names after "help" and "call".
    static char** complete(const char* text, int start, int) {
        rl_attempted_completion_over = 1;  // never file names
        TerminalInput* self = active_;
        // start is where the word being completed begins. For "call enr" it is 5, so before is
        // "call " and the operation names are offered.
        const std::string before(rl_line_buffer, static_cast<size_t>(start));
        const size_t first = before.find_first_not_of(" \t");
        if (first == std::string::npos) {
            self->candidates_ = &self->words_;
        } else {
            const std::string word =
                    before.substr(first, before.find_first_of(" \t", first) - first);
            if (word != "help" && word != "call") return nullptr;
            self->candidates_ = &self->operations_;
        }
        return rl_completion_matches(text, nextMatch);
    }

    // The library calls this with state 0 for a new word, then with other values until it returns
    // null, so next_ keeps the place between calls. Matches are copied with strdup because the
    // library frees them. An empty word matches each candidate.
    static char* nextMatch(const char* text, int state) {
        TerminalInput* self = active_;
        if (state == 0) self->next_ = 0;
        const size_t length = std::strlen(text);
        while (self->next_ < self->candidates_->size()) {
            const std::string& candidate = (*self->candidates_)[self->next_++];
            if (candidate.compare(0, length, text) == 0) return strdup(candidate.c_str());
        }
        return nullptr;
    }

    static TerminalInput* active_;

    const int wakeFd_;
    const std::function<void()> onWake_;
    const std::vector<std::string> words_;
    const std::vector<std::string> operations_;
    const std::vector<std::string>* candidates_ = nullptr;
    size_t next_ = 0;
    bool done_ = false;
    bool prompting_ = false;
    std::optional<std::string> line_;
};

TerminalInput* TerminalInput::active_ = nullptr;

}  // namespace

std::unique_ptr<LineInput> makeStreamInput(int fd, int wakeFd, std::function<void()> onWake) {
    return std::make_unique<StreamInput>(fd, wakeFd, std::move(onWake));
}

std::unique_ptr<LineInput> makeTerminalInput(int wakeFd, std::function<void()> onWake,
                                             std::vector<std::string> words,
                                             std::vector<std::string> operations) {
    return std::make_unique<TerminalInput>(wakeFd, std::move(onWake), std::move(words),
                                           std::move(operations));
}

}  // namespace fpctl
