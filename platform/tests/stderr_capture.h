#pragma once

// What the process writes to stderr while a StderrCapture lives: the platform and its services
// report refusals there, one line each.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and gives what was written.
    std::string text() {
        restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    // The same, line by line, each without its newline.
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        const std::string all = text();
        for (size_t start = 0, end; start < all.size(); start = end + 1) {
            end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            result.push_back(all.substr(start, end - start));
        }
        return result;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    FILE* const file_;
    int saved_;
};
