#include "output.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace fpctl {

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
    const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Splits the time into whole seconds and a six-digit fraction: 1500000 microseconds become
    // second 1 and .500000.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(micros % 1000000));
    return text;
}

void Output::setInterruptHooks(std::function<void()> before, std::function<void()> after) {
    before_ = std::move(before);
    after_ = std::move(after);
}

void Output::emit(const Json& object, const std::string& text) {
    if (before_) before_();
    if (json_) {
        // An indent of -1 keeps the object on one line, and the replace handler substitutes
        // invalid UTF-8 where dump would otherwise throw.
        std::printf("%s\n", object.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
    // Must come before after_, or a redrawn prompt could overtake the line.
    std::fflush(stdout);
    if (after_) after_();
}

void Output::command(const std::string& line) {
    emit(Json{{"type", "command"}, {"line", line}}, "> " + line);
}

void Output::status(const std::string& op, const ndk::ScopedAStatus& status) {
    Json object{{"type", "status"}, {"op", op}};
    object.update(statusFields(status));
    emit(object, describeStatus(status));
}

void Output::statusCode(const std::string& op, binder_status_t code) {
    status(op, ndk::ScopedAStatus::fromStatus(code));
}

void Output::result(const std::string& op, const std::string& text, const Json& value) {
    emit(Json{{"type", "result"}, {"op", op}, {"value", value}}, "result: " + text);
}

void Output::callback(const Event& event) {
    const std::string time = utcTimestamp(event.time);
    // The time of day is enough on a screen; JSON keeps the whole timestamp.
    emit(Json{{"type", "callback"}, {"time", time}, {"name", event.name}, {"args", event.args}},
         "[" + time.substr(11, 15) + "] callback: " + event.text);
}

void Output::record(const char* type, Json fields, const std::string& text) {
    Json object{{"type", type}};
    // A "type" among the fields would replace the one set above.
    object.update(fields);
    emit(object, text);
}

void Output::serviceText(const char* type, const std::string& text) {
    if (json_) {
        emit(Json{{"type", type}, {"text", text}}, text);
        return;
    }
    // Text is copied byte for byte, with no newline added and embedded NULs kept, which is why
    // this bypasses emit.
    if (before_) before_();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (after_) after_();
}

void Output::error(const std::string& message, int exitCode) {
    if (json_) emit(Json{{"type", "error"}, {"message", message}, {"exit", exitCode}}, "");
    if (before_) before_();
    // Keeps earlier stdout output ahead of the message when both streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "fpctl: %s\n", message.c_str());
    std::fflush(stderr);
    if (after_) after_();
}

}  // namespace fpctl
