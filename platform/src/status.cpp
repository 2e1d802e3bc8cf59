// Status objects: the result of a binder call as exception code, service-specific error,
// transport status and message.

#include <android/binder_status.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "status_internal.h"

// Every OK status is this one, never allocated nor freed: a status is never changed once made.
const AStatus binder_host::kOkStatus{};

namespace {

using binder_host::okStatus;
// Gives AStatus_delete the address it compares against. A reference rather than a copy matters
// here, since a copy would have an address of its own.
constexpr const AStatus& kOk = binder_host::kOkStatus;

// Every status is built here so that a failing allocation yields null instead of throwing
// across the C API.
AStatus* makeStatus(binder_exception_t exception, int32_t serviceSpecific, binder_status_t status,
                    const char* message) {
    try {
        auto* result = new AStatus;
        result->exception = exception;
        result->serviceSpecific = serviceSpecific;
        result->status = status;
        // A null message leaves the string empty, so AStatus_getMessage returns "" and not null
        // for a status made without one.
        if (message != nullptr) result->message = message;
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Maps an exception code to a status for both public constructors that take one. EX_NONE yields
// the shared OK status, and any message passed with it is dropped.
AStatus* fromException(binder_exception_t exception, const char* message) {
    switch (exception) {
        case EX_NONE:
            return okStatus();
        case EX_TRANSACTION_FAILED:
            // The caller names no transport status here, so the generic failure is filled in. That
            // keeps the rule that EX_TRANSACTION_FAILED never carries STATUS_OK.
            return makeStatus(exception, 0, STATUS_FAILED_TRANSACTION, message);
        default:
            return makeStatus(exception, 0, STATUS_OK, message);
    }
}

}  // namespace

// Each name is spelt exactly as its constant.
#define NAMED(code) \
    case code:      \
        return #code

// Returns a string literal, which the caller must not free, or null for a value not listed.
// AStatus_getDescription then prints the number instead.
const char* binder_host::statusName(binder_status_t status) {
    switch (status) {
        NAMED(STATUS_OK);
        NAMED(STATUS_UNKNOWN_ERROR);
        NAMED(STATUS_NO_MEMORY);
        NAMED(STATUS_INVALID_OPERATION);
        NAMED(STATUS_BAD_VALUE);
        NAMED(STATUS_BAD_TYPE);
        NAMED(STATUS_NAME_NOT_FOUND);
        NAMED(STATUS_PERMISSION_DENIED);
        NAMED(STATUS_NO_INIT);
        NAMED(STATUS_ALREADY_EXISTS);
        NAMED(STATUS_DEAD_OBJECT);
        NAMED(STATUS_FAILED_TRANSACTION);
        NAMED(STATUS_BAD_INDEX);
        NAMED(STATUS_NOT_ENOUGH_DATA);
        NAMED(STATUS_WOULD_BLOCK);
        NAMED(STATUS_TIMED_OUT);
        NAMED(STATUS_UNKNOWN_TRANSACTION);
        NAMED(STATUS_FDS_NOT_ALLOWED);
        NAMED(STATUS_UNEXPECTED_NULL);
        default:
            return nullptr;
    }
}

const char* binder_host::exceptionName(binder_exception_t exception) {
    switch (exception) {
        NAMED(EX_NONE);
        NAMED(EX_SECURITY);
        NAMED(EX_BAD_PARCELABLE);
        NAMED(EX_ILLEGAL_ARGUMENT);
        NAMED(EX_NULL_POINTER);
        NAMED(EX_ILLEGAL_STATE);
        NAMED(EX_NETWORK_MAIN_THREAD);
        NAMED(EX_UNSUPPORTED_OPERATION);
        NAMED(EX_SERVICE_SPECIFIC);
        NAMED(EX_PARCELABLE);
        NAMED(EX_TRANSACTION_FAILED);
        default:
            return nullptr;
    }
}

#undef NAMED

AStatus* AStatus_newOk() {
    return okStatus();
}

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return fromException(exception, nullptr);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    return fromException(exception, message);
}

// The result is a failure even when the code is 0, because AStatus_isOk looks only at the
// exception.
AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return makeStatus(EX_SERVICE_SPECIFIC, serviceSpecific, STATUS_OK, nullptr);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return makeStatus(EX_SERVICE_SPECIFIC, serviceSpecific, STATUS_OK, message);
}

// STATUS_OK becomes the shared OK status instead of a failed transaction without a failure. Other
// values are kept as given, including those statusName has no name for.
AStatus* AStatus_fromStatus(binder_status_t status) {
    return status == STATUS_OK ? okStatus() : makeStatus(EX_TRANSACTION_FAILED, 0, status, nullptr);
}

// The exception alone decides. Like the getters below, this dereferences status unchecked, so it
// must not be null.
bool AStatus_isOk(const AStatus* status) {
    return status->exception == EX_NONE;
}

binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status->exception;
}

int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return status->exception == EX_SERVICE_SPECIFIC ? status->serviceSpecific : 0;
}

// STATUS_OK here does not mean success: an EX_SECURITY status also returns it, while AStatus_isOk
// is false.
binder_status_t AStatus_getStatus(const AStatus* status) {
    return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}

// The text belongs to the status, so the pointer must not be used after AStatus_delete or passed
// to free.
const char* AStatus_getMessage(const AStatus* status) {
    return status->message.c_str();
}

// "Status(<exception>, <name>): '<detail>'", where the detail leads with the service-specific
// code or the transport status, when the exception has one, ahead of the message.
const char* AStatus_getDescription(const AStatus* status) {
    const char* exceptionName = binder_host::exceptionName(status->exception);
    // The numeric code is still printed beside this placeholder, so an unlisted exception can be
    // identified.
    if (exceptionName == nullptr) exceptionName = "EX_UNKNOWN";

    // Holds the longest 32-bit value, "-2147483648": 11 characters and the terminator. It starts
    // empty so that exceptions without a code add nothing to the detail.
    char number[12] = "";
    const char* code = number;
    if (status->exception == EX_SERVICE_SPECIFIC) {
        std::snprintf(number, sizeof number, "%d", status->serviceSpecific);
    } else if (status->exception == EX_TRANSACTION_FAILED) {
        code = binder_host::statusName(status->status);
        if (code == nullptr) {
            std::snprintf(number, sizeof number, "%d", status->status);
            code = number;
        }
    }
    const char* message = status->message.c_str();
    // The separator appears only between two non-empty parts. Code 7 with "disk full" gives '7:
    // disk full', code 7 alone gives '7', and a message alone stands without a colon.
    const char* separator = code[0] != '\0' && message[0] != '\0' ? ": " : "";

    constexpr const char* kFormat = "Status(%d, %s): '%s%s%s'";
    // The first pass only measures. The second must be given the same format and arguments, or the
    // buffer size would not match the text.
    const int length = std::snprintf(nullptr, 0, kFormat, status->exception, exceptionName, code,
                                     separator, message);
    if (length < 0) return nullptr;
    // The length excludes the terminator, hence the extra byte. The caller owns the block and
    // returns it through AStatus_deleteDescription, whose free matches this malloc.
    auto* description = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (description == nullptr) return nullptr;
    std::snprintf(description, static_cast<size_t>(length) + 1, kFormat, status->exception,
                  exceptionName, code, separator, message);
    return description;
}

// Null is accepted, as free ignores it, so a failed AStatus_getDescription needs no special case.
void AStatus_deleteDescription(const char* description) {
    std::free(const_cast<char*>(description));
}

void AStatus_delete(AStatus* status) {
    // The shared OK status is not on the heap and must survive, so it is recognised by address.
    // Deleting null does nothing.
    if (status != &kOk) delete status;
}

AStatus* binder_host::newStatus(binder_exception_t exception, int32_t serviceSpecific,
                                std::string message) {
    if (exception == EX_NONE) return okStatus();
    // The message was taken by value and moving it allocates nothing, so the one allocation here
    // is the object itself, and nothrow turns its failure into null.
    return new (std::nothrow) AStatus{exception, serviceSpecific, STATUS_OK, std::move(message)};
}
