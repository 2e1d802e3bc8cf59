/* A C program on the platform's C API, as a C service or tool would use it. */

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <stdbool.h>
#include <stdio.h>
#include <string.h>

/* A failed check prints its place and text, then returns 1 from the function it stands in, so it
   fits only functions that return int. The do-while makes it one statement, usable under an
   unbraced if. */
#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                       \
        }                                                                   \
    } while (0)

/* Room for three values at most; length says how many of them count, and allocateFlags sets it on
   a read. */
struct Flags {
    bool values[3];
    int32_t length;
};

static bool flagAt(const void* arrayData, size_t index) {
    return ((const struct Flags*)arrayData)->values[index];
}
/* Runs before setFlag stores any element. Refusing a length above 3 keeps setFlag, which checks no
   index, inside values; a null array comes as -1 and is refused too. */
static bool allocateFlags(void* arrayData, int32_t length) {
    struct Flags* flags = (struct Flags*)arrayData;
    if (length < 0 || length > 3) return false;
    flags->length = length;
    return true;
}
static void setFlag(void* arrayData, size_t index, bool value) {
    ((struct Flags*)arrayData)->values[index] = value;
}

/* The length counts the terminating null, so "hello" asks for 6 bytes. The limit of 16 must match
   the size of text in main, which is handed back as the buffer. */
static bool allocateText(void* stringData, int32_t length, char** buffer) {
    if (length <= 0 || length > 16) return false;
    *buffer = (char*)stringData;
    return true;
}

static void onDied(void* cookie) {
    (void)cookie;
}
static void onUnlinked(void* cookie) {
    (void)cookie;
}

int main(void) {
    AParcel* parcel = AParcel_create();
    CHECK(parcel != NULL);
    struct Flags written = {{true, false, true}, 3};
    CHECK(AParcel_writeInt32(parcel, 42) == STATUS_OK);
    CHECK(AParcel_writeString(parcel, "hello", 5) == STATUS_OK);
    CHECK(AParcel_writeChar(parcel, (char16_t)0x263a) == STATUS_OK);
    CHECK(AParcel_writeBoolArray(parcel, &written, written.length, flagAt) == STATUS_OK);

    /* Back to the start: the reads below must follow the order and types of the writes above. */
    CHECK(AParcel_setDataPosition(parcel, 0) == STATUS_OK);
    int32_t number = 0;
    char text[16] = {0};
    char16_t unit = 0;
    struct Flags read = {{false, false, false}, 0};
    CHECK(AParcel_readInt32(parcel, &number) == STATUS_OK && number == 42);
    CHECK(AParcel_readString(parcel, text, allocateText) == STATUS_OK &&
          strcmp(text, "hello") == 0);
    CHECK(AParcel_readChar(parcel, &unit) == STATUS_OK && unit == 0x263a);
    CHECK(AParcel_readBoolArray(parcel, &read, allocateFlags, setFlag) == STATUS_OK);
    CHECK(read.length == 3 && read.values[0] && !read.values[1] && read.values[2]);
    /* The four values are used up, so a fifth read must report the end of the data. */
    CHECK(AParcel_readInt32(parcel, &number) == STATUS_NOT_ENOUGH_DATA);
    AParcel_delete(parcel);

    AStatus* status = AStatus_fromServiceSpecificErrorWithMessage(7, "seven");
    CHECK(!AStatus_isOk(status) && AStatus_getServiceSpecificError(status) == 7);
    AStatus_delete(status);

    /* The recipient is never linked to a binder; only its creation, setup and deletion are
       exercised. */
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onDied);
    CHECK(recipient != NULL);
    AIBinder_DeathRecipient_setOnUnlinked(recipient, onUnlinked);
    AIBinder_DeathRecipient_delete(recipient);

    CHECK(!ABinderProcess_isThreadPoolStarted());
    return 0;
}
