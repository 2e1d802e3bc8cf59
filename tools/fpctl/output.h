#pragma once

// Everything fpctl prints to stdout goes through one Output: as text lines for a person, or
// with --json as one JSON object per line with the same names. Callbacks carry the time they
// arrived and are marked as such, so they never read as the output of the command around them.

#include "client.h"

#include <chrono>
#include <functional>
#include <string>

namespace fpctl {

class Output {
  public:
    explicit Output(bool json) : json_(json) {}

    bool json() const { return json_; }

    // Called around every line printed while a prompt may be on the screen.
    void setInterruptHooks(std::function<void()> before, std::function<void()> after);

    // The script line about to run ("> enroll -").
    void command(const std::string& line);
    void status(const std::string& op, const ndk::ScopedAStatus& status);
    void statusCode(const std::string& op, binder_status_t status);
    // text for a person, value its JSON form.
    void result(const std::string& op, const std::string& text, const Json& value);
    void callback(const Event& event);
    // A record of its own kind ("service", "echo", "version", ...) with its fields; in text
    // form the text line is printed as it is.
    void record(const char* type, Json fields, const std::string& text);
    // Output of the service (dump, shell) copied through fpctl.
    void serviceText(const char* type, const std::string& text);
    // One failure: "fpctl: <message>" on stderr, and with --json an error object on stdout.
    void error(const std::string& message, int exitCode);

  private:
    void emit(const Json& object, const std::string& text);

    const bool json_;
    std::function<void()> before_;
    std::function<void()> after_;
};

// "2026-12-22T19:01:02.123456Z", the form the platform's trace uses too.
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace fpctl
