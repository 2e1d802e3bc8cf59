#include "input.h"

#include "interrupt.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

namespace fpctl {
namespace {

enum class Ready { kInput, kInterrupted, kFailed };

// Waits until fd is readable or Ctrl-C comes, calling onWake whenever wakeFd is readable.
Ready waitReadable(int fd, int wakeFd, const std::function<void()>& onWake) {
    for (;;) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return Ready::kFailed;
        }
        if (fds[2].revents != 0 && takeInterrupt()) return Ready::kInterrupted;
        if (fds[1].revents != 0) onWake();
        if (fds[0].revents != 0) return Ready::kInput;
    }
}

// $XDG_STATE_HOME/fpctl/history, else ~/.local/state/fpctl/history, its folders made (only
// the user may read them: a history holds the arguments typed); empty when there is no home.
std::string historyPath() {
    std::string state;
    if (const char* dir = std::getenv("XDG_STATE_HOME"); dir != nullptr && dir[0] == '/') {
        state = dir;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return "";
    }
    std::error_code error;
    std::filesystem::create_directories(state, error);
    const std::string dir = state + "/fpctl";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
    const std::string path = dir + "/history";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    ::close(fd);
    return path;
}

constexpr int kHistoryLines = 1000;

class StreamInput : public LineInput {
  public:
    StreamInput(int fd, int wakeFd, std::function<void()> onWake)
        : fd_(fd), wakeFd_(wakeFd), onWake_(std::move(onWake)) {}

    bool interrupted() const override { return interrupted_; }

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
            const Ready ready = waitReadable(fd_, wakeFd_, onWake_);
            if (ready == Ready::kInterrupted) {
                interrupted_ = true;
                return false;
            }
            if (ready == Ready::kFailed) {
                ended_ = true;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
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
    bool interrupted_ = false;
};

// libedit's readline interface keeps its state in globals; there is one terminal.
class TerminalInput : public LineInput {
  public:
    TerminalInput(int wakeFd, std::function<void()> onWake, Completer completer)
        : wakeFd_(wakeFd), onWake_(std::move(onWake)), completer_(std::move(completer)) {
        active_ = this;
        rl_readline_name = "fpctl";
        rl_catch_signals = 0;  // Ctrl-C is fpctl's own (interrupt.h)
        rl_attempted_completion_function = complete;
        using_history();
        stifle_history(kHistoryLines);
        if (!history_.empty()) read_history(history_.c_str());
    }
    ~TerminalInput() override { active_ = nullptr; }

    bool read(std::string* line) override {
        done_ = false;
        rl_callback_handler_install(kPrompt, onLine);
        prompting_ = true;
        while (!done_) {
            const Ready ready = waitReadable(STDIN_FILENO, wakeFd_, onWake_);
            if (ready == Ready::kFailed) break;
            if (ready == Ready::kInterrupted) {
                // Ctrl-C at the prompt drops the line typed so far, as a shell does.
                rl_replace_line("", 0);
                rl_callback_handler_remove();
                std::fputs("^C\n", stdout);
                rl_callback_handler_install(kPrompt, onLine);
                continue;
            }
            rl_callback_read_char();
        }
        prompting_ = false;
        rl_callback_handler_remove();
        if (!done_ || !line_) {
            std::fputc('\n', stdout);  // end of input: leave the shell's prompt on a fresh line
            return false;
        }
        if (line_->find_first_not_of(" \t") != std::string::npos) {
            add_history(line_->c_str());
            // Written at once: fpctl may leave without unwinding.
            if (!history_.empty()) write_history(history_.c_str());
        }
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

    // The words before the cursor, the one under it last, as the completer takes them.
    static char** complete(const char* text, int start, int) {
        rl_attempted_completion_over = 1;  // never file names
        TerminalInput* self = active_;
        std::vector<std::string> words;
        const std::string before(rl_line_buffer, static_cast<size_t>(start));
        for (size_t at = before.find_first_not_of(" \t"); at != std::string::npos;) {
            const size_t end = before.find_first_of(" \t", at);
            words.push_back(before.substr(at, end - at));
            at = end == std::string::npos ? end : before.find_first_not_of(" \t", end);
        }
        words.push_back(text);
        self->candidates_ = self->completer_(words);
        return rl_completion_matches(text, nextMatch);
    }

    static char* nextMatch(const char*, int state) {
        TerminalInput* self = active_;
        if (state == 0) self->next_ = 0;
        if (self->next_ >= self->candidates_.size()) return nullptr;
        return strdup(self->candidates_[self->next_++].c_str());
    }

    static TerminalInput* active_;

    const int wakeFd_;
    const std::function<void()> onWake_;
    const Completer completer_;
    std::vector<std::string> candidates_;
    size_t next_ = 0;
    const std::string history_ = historyPath();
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
                                             Completer completer) {
    return std::make_unique<TerminalInput>(wakeFd, std::move(onWake), std::move(completer));
}

}  // namespace fpctl
