/*
 * Puts operation names to the codes in trace lines and converts such lines to JSON. operationName
 * looks up an interface descriptor and code, using the operation table for the two interfaces
 * fpctl calls and fixed lists for the callback interfaces. annotateTraceLine reads both from a
 * line through field and inserts the name; traceLineJson works separately, word by word. Lines
 * that don't fit come back unchanged, or whole under a single JSON key.
 */
#include "trace.h"

#include "operations.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace fpctl {
namespace {

// The platform interfaces the package's sessions call back through, in code order.
const char* const kSessionCallbackOps[] = {"onChallengeGenerated",
                                           "onChallengeRevoked",
                                           "onAcquired",
                                           "onError",
                                           "onEnrollmentProgress",
                                           "onAuthenticationSucceeded",
                                           "onAuthenticationFailed",
                                           "onLockoutTimed",
                                           "onLockoutPermanent",
                                           "onLockoutCleared",
                                           "onInteractionDetected",
                                           "onEnrollmentsEnumerated",
                                           "onEnrollmentsRemoved",
                                           "onAuthenticatorIdRetrieved",
                                           "onAuthenticatorIdInvalidated",
                                           "onSessionClosed"};
// As in the list above, the position gives the code, so new names may only go where their code
// puts them.
const char* const kCancellationSignalOps[] = {"cancel"};
const char* const kFidoCallbackOps[] = {"onUserVerificationResult"};

constexpr uint32_t kGetInterfaceVersion = 16777215;
constexpr uint32_t kGetInterfaceHash = 16777214;

template <size_t N>
std::optional<std::string> fromList(const char* const (&names)[N], uint32_t code) {
    // Codes start at 1, so 3 reads names[2], which is onAcquired for session callbacks. Code 0 and
    // codes past the end have no name.
    if (code >= 1 && code <= N) return names[code - 1];
    return std::nullopt;
}

std::optional<std::string> fromTable(Target target, uint32_t code) {
    // Iterates by reference because transactionCode recognizes a row by its address. Codes restart
    // for each target, so the target has to match as well.
    for (const Operation& operation : operations()) {
        if (operation.target == target && transactionCode(operation) == code) {
            return operation.name;
        }
    }
    return std::nullopt;
}

// The value of "key=" among the line's space-separated words, with the word's position.
std::optional<std::string> field(const std::string& line, const std::string& key,
                                 size_t* end = nullptr) {
    // The leading space stops "code=" from matching inside a longer key such as "errcode=". It
    // also means that a field at the very start of a line isn't found.
    const std::string prefix = " " + key + "=";
    const size_t at = line.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at + prefix.size();
    const size_t stop = line.find(' ', start);
    // The position is just past the value, and it is written only when the field exists.
    if (end != nullptr) *end = stop == std::string::npos ? line.size() : stop;
    return line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

}  // namespace

std::optional<std::string> operationName(const std::string& descriptor, uint32_t code) {
    const bool known = descriptor == vendor_fp::IFingerprint::descriptor ||
                       descriptor == vendor_fp::ISession::descriptor ||
                       descriptor == vendor_fp::IFidoAuthenticationCallback::descriptor ||
                       descriptor == platform_fp::ISessionCallback::descriptor ||
                       descriptor == common::ICancellationSignal::descriptor;
    // Comes before the two special codes, so that they aren't named for interfaces this tool
    // doesn't know.
    if (!known) return std::nullopt;
    if (code == kGetInterfaceVersion) return "getInterfaceVersion";
    if (code == kGetInterfaceHash) return "getInterfaceHash";
    if (descriptor == vendor_fp::IFingerprint::descriptor) {
        return fromTable(Target::kFingerprint, code);
    }
    if (descriptor == vendor_fp::ISession::descriptor) return fromTable(Target::kSession, code);
    if (descriptor == vendor_fp::IFidoAuthenticationCallback::descriptor) {
        return fromList(kFidoCallbackOps, code);
    }
    if (descriptor == platform_fp::ISessionCallback::descriptor) {
        return fromList(kSessionCallbackOps, code);
    }
    // Only ICancellationSignal is left at this point. A descriptor added to the check above needs
    // its own branch, or it would be given these names.
    return fromList(kCancellationSignalOps, code);
}

std::string annotateTraceLine(const std::string& line) {
    const std::optional<std::string> descriptor = field(line, "desc");
    size_t codeEnd = 0;
    const std::optional<std::string> codeText = field(line, "code", &codeEnd);
    // A line that already has an op field is returned as it is, so annotating twice adds nothing.
    if (!descriptor || !codeText || codeText->empty() || field(line, "op")) return line;
    char* end = nullptr;
    // strtoul reports overflow only through errno and never clears it, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long code = std::strtoul(codeText->c_str(), &end, 10);
    // Rejects trailing characters such as "12ab", and values that the cast to uint32_t would cut
    // short.
    if (errno != 0 || *end != '\0' || code > UINT32_MAX) return line;
    const std::optional<std::string> name = operationName(*descriptor, static_cast<uint32_t>(code));
    if (!name) return line;
    // Inserts the name right after the code: " code=3" from ISessionCallback becomes " code=3
    // op=onAcquired", with the rest of the line following unchanged.
    return line.substr(0, codeEnd) + " op=" + *name + line.substr(codeEnd);
}

nlohmann::ordered_json traceLineJson(const std::string& line) {
    std::istringstream words(line);
    std::string time;
    words >> time;
    nlohmann::ordered_json object;
    // Trace lines start with a UTC timestamp and have the pid next.
    if (time.size() < 20 || time.back() != 'Z' || line.find(" pid=") == std::string::npos) {
        // Reached when the first word is shorter than "2026-12-22T19:01:02Z" (20 characters) or
        // lacks the Z, or when there is no pid. The text is kept whole, so nothing is lost.
        object["line"] = line;
        return object;
    }
    object["time"] = time;
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) {
            // With several bare words, the last one remains as the event.
            object["event"] = word;
            continue;
        }
        // Splits at the first equals sign, so a=b=c gives key "a" and value "b=c". A repeated key
        // keeps its last value.
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        char* end = nullptr;
        errno = 0;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        // Only a value that is a decimal number from start to end becomes a number; "0x1f" and
        // numbers too large for long long stay text. The empty check is needed because strtoll
        // stops at the terminator of an empty string too, which would turn it into 0.
        if (!value.empty() && errno == 0 && *end == '\0') {
            object[key] = number;
        } else {
            object[key] = value;
        }
    }
    return object;
}

}  // namespace fpctl
