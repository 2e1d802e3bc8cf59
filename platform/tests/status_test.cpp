// Status objects: what each constructor yields through every accessor, and the descriptions.

#include <android/binder_status.h>
#include <binder_host/status_names.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Copies the description into a std::string, so the platform's buffer can be given back before
// returning. A null pointer becomes "(null)", since building a std::string from null is undefined;
// a failed lookup then shows up as a plain mismatch.
std::string describe(const AStatus* status) {
    const char* description = AStatus_getDescription(status);
    std::string text = description != nullptr ? description : "(null)";
    AStatus_deleteDescription(description);
    return text;
}

// Each row builds its status while the table is initialised, and the loop reads it through the
// accessors before deleting it.
TEST(Status, ConstructorsAndAccessorsAgree) {
    struct Case {
        const char* name;
        // Owned by the row until the loop hands it to AStatus_delete.
        AStatus* status;
        bool ok;
        binder_exception_t exception;
        // Zero in the rows whose exception is not EX_SERVICE_SPECIFIC, but zero is also a valid
        // service error: the "service specific zero" row is still not ok.
        int32_t serviceSpecific;
        // Differs from STATUS_OK only in rows with EX_TRANSACTION_FAILED. Thus fromStatus(-1234)
        // reports -1234 here, while service error -7 leaves STATUS_OK.
        binder_status_t transport;
        const char* message;
        // Exception code, exception name, then quoted text. For service errors the text starts
        // with the number: 3 with "message" gives '3: message', and 1 with a null message gives
        // just '1'.
        const char* description;
    };
    // Conversions worth noticing: EX_NONE drops the message "ignored", and EX_TRANSACTION_FAILED
    // made from an exception code takes STATUS_FAILED_TRANSACTION as its transport status.
    const Case cases[] = {
            {"newOk", AStatus_newOk(), true, EX_NONE, 0, STATUS_OK, "", "Status(0, EX_NONE): ''"},
            {"fromStatus ok", AStatus_fromStatus(STATUS_OK), true, EX_NONE, 0, STATUS_OK, "",
             "Status(0, EX_NONE): ''"},
            {"fromStatus dead", AStatus_fromStatus(STATUS_DEAD_OBJECT), false,
             EX_TRANSACTION_FAILED, 0, STATUS_DEAD_OBJECT, "",
             "Status(-129, EX_TRANSACTION_FAILED): 'STATUS_DEAD_OBJECT'"},
            {"fromStatus unnamed", AStatus_fromStatus(-1234), false, EX_TRANSACTION_FAILED, 0,
             -1234, "", "Status(-129, EX_TRANSACTION_FAILED): '-1234'"},
            {"fromExceptionCode none", AStatus_fromExceptionCodeWithMessage(EX_NONE, "ignored"),
             true, EX_NONE, 0, STATUS_OK, "", "Status(0, EX_NONE): ''"},
            {"fromExceptionCode transaction failed",
             AStatus_fromExceptionCodeWithMessage(EX_TRANSACTION_FAILED, "lost"), false,
             EX_TRANSACTION_FAILED, 0, STATUS_FAILED_TRANSACTION, "lost",
             "Status(-129, EX_TRANSACTION_FAILED): 'STATUS_FAILED_TRANSACTION: lost'"},
            {"fromExceptionCode", AStatus_fromExceptionCode(EX_UNSUPPORTED_OPERATION), false,
             EX_UNSUPPORTED_OPERATION, 0, STATUS_OK, "",
             "Status(-7, EX_UNSUPPORTED_OPERATION): ''"},
            {"fromExceptionCode with message",
             AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad id"), false,
             EX_ILLEGAL_ARGUMENT, 0, STATUS_OK, "bad id",
             "Status(-3, EX_ILLEGAL_ARGUMENT): 'bad id'"},
            {"unknown exception", AStatus_fromExceptionCodeWithMessage(-42, "odd"), false, -42, 0,
             STATUS_OK, "odd", "Status(-42, EX_UNKNOWN): 'odd'"},
            {"service specific", AStatus_fromServiceSpecificError(-7), false, EX_SERVICE_SPECIFIC,
             -7, STATUS_OK, "", "Status(-8, EX_SERVICE_SPECIFIC): '-7'"},
            {"service specific zero", AStatus_fromServiceSpecificError(0), false,
             EX_SERVICE_SPECIFIC, 0, STATUS_OK, "", "Status(-8, EX_SERVICE_SPECIFIC): '0'"},
            {"service specific with message",
             AStatus_fromServiceSpecificErrorWithMessage(3, "message"), false, EX_SERVICE_SPECIFIC,
             3, STATUS_OK, "message", "Status(-8, EX_SERVICE_SPECIFIC): '3: message'"},
            {"null message", AStatus_fromServiceSpecificErrorWithMessage(1, nullptr), false,
             EX_SERVICE_SPECIFIC, 1, STATUS_OK, "", "Status(-8, EX_SERVICE_SPECIFIC): '1'"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.status, nullptr) << c.name;
        EXPECT_EQ(AStatus_isOk(c.status), c.ok) << c.name;
        EXPECT_EQ(AStatus_getExceptionCode(c.status), c.exception) << c.name;
        EXPECT_EQ(AStatus_getServiceSpecificError(c.status), c.serviceSpecific) << c.name;
        EXPECT_EQ(AStatus_getStatus(c.status), c.transport) << c.name;
        // A status without a message has to give an empty string, not null, so callers can print
        // it unchecked.
        ASSERT_NE(AStatus_getMessage(c.status), nullptr) << c.name;
        EXPECT_STREQ(AStatus_getMessage(c.status), c.message) << c.name;
        EXPECT_EQ(describe(c.status), c.description) << c.name;
        AStatus_delete(c.status);
    }
    // Deleting null has to be harmless; returning from the call is the whole check.
    AStatus_delete(nullptr);
}

TEST(Status, NamesAreTheConstantsSpelling) {
    EXPECT_STREQ(binder_host::statusName(STATUS_OK), "STATUS_OK");
    EXPECT_STREQ(binder_host::statusName(STATUS_DEAD_OBJECT), "STATUS_DEAD_OBJECT");
    EXPECT_STREQ(binder_host::statusName(STATUS_UNKNOWN_TRANSACTION), "STATUS_UNKNOWN_TRANSACTION");
    EXPECT_STREQ(binder_host::statusName(STATUS_UNEXPECTED_NULL), "STATUS_UNEXPECTED_NULL");
    EXPECT_STREQ(binder_host::statusName(STATUS_UNKNOWN_ERROR), "STATUS_UNKNOWN_ERROR");
    // A value without a name gives null, not a placeholder; the description of fromStatus(-1234)
    // shows the bare number instead.
    EXPECT_EQ(binder_host::statusName(1), nullptr);
    EXPECT_STREQ(binder_host::exceptionName(EX_NONE), "EX_NONE");
    EXPECT_STREQ(binder_host::exceptionName(EX_SERVICE_SPECIFIC), "EX_SERVICE_SPECIFIC");
    EXPECT_STREQ(binder_host::exceptionName(EX_TRANSACTION_FAILED), "EX_TRANSACTION_FAILED");
    // Null again for an exception without a name, although a description spells such a code
    // EX_UNKNOWN, as the -42 row above shows.
    EXPECT_EQ(binder_host::exceptionName(-10), nullptr);
}

}  // namespace
