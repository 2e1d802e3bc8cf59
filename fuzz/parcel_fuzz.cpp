// A parcel's bytes as a peer sends them, read by every reader the package and the platform
// types use, in an order the input chooses (fuzz::ParcelRecipe). Besides surviving, the readers
// keep three promises checked here: a plain read that fails leaves the position where it was, a
// value read successfully writes and reads back as itself, and a parcelable's own encoding is
// stable (written, read and written again, it gives the same bytes).

#include <aidl/android/hardware/biometrics/common/OperationContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>
#include <aidl/runtime/codec.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recipes.h"

namespace {

using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::fingerprint::PointerContext;
using ::aidl::android::hardware::biometrics::fingerprint::SensorProps;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::ISession;
using fuzz::require;

// Builds a parcel that holds the given bytes. Callers read from the result without setting a
// position first, so they count on unmarshalling leaving it at the start; requireStableEncoding
// also compares the end position with the byte count, which holds only from there.
ndk::ScopedAParcel parcelOf(const std::vector<uint8_t>& bytes) {
    ndk::ScopedAParcel parcel(AParcel_create());
    require(AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size()) == STATUS_OK,
            "plain bytes do not unmarshal");
    return parcel;
}

// Runs a reader of the platform's C API, which moves the position only when it succeeds.
template <class Read>
binder_status_t plainRead(const AParcel* parcel, Read&& read) {
    const int32_t before = AParcel_getDataPosition(parcel);
    const binder_status_t status = read();
    if (status != STATUS_OK) {
        require(AParcel_getDataPosition(parcel) == before, "a failed read moved the position");
    }
    // Checked after success and failure alike, so a reader that trusts a length larger than what
    // is left is caught even when it reports STATUS_OK.
    require(AParcel_getDataPosition(parcel) <= AParcel_getDataSize(parcel),
            "a read went past the end of the parcel");
    return status;
}

// T is deduced from the reader's own signature, so step passes just the function. The value is
// dropped; what is tested is the pair of position checks in plainRead.
template <class T>
void readScalar(const AParcel* parcel, binder_status_t (*read)(const AParcel*, T*)) {
    T value{};
    plainRead(parcel, [&] { return read(parcel, &value); });
}

// Allocator that accepts a null string, which arrives as a negative length: the optional is
// emptied and true is returned, so the read succeeds without a buffer. Otherwise emplace starts a
// fresh string and the standard allocator sizes it. The standard allocator alone refuses a null
// string.
bool nullableString(void* data, int32_t length, char** buffer) {
    auto* text = static_cast<std::optional<std::string>*>(data);
    if (length < 0) {
        text->reset();
        return true;
    }
    return ndk::AParcel_stdStringAllocator(&text->emplace(), length, buffer);
}

// Stands for a caller that cannot provide memory. Returning false has to make the read fail, and
// buffer stays unset, so the reader must not write through it.
bool refuseString(void*, int32_t, char**) {
    return false;
}

// The same refusal for arrays of T. It is a template because each C array reader expects an
// allocator whose buffer pointer has its own element type.
template <class T>
bool refuseArray(void*, int32_t, T**) {
    return false;
}

// Refusal for readers whose allocator receives just a length and no buffer, because a second
// callback stores the elements. Besides parcelable arrays, the bool and string arrays in
// readOtherArray use it.
bool refuseParcelables(void*, int32_t) {
    return false;
}

// The remainder of how by 3 picks the allocator: 1 accepts null, 2 refuses, 0 is the standard one
// and goes on to the round trip. With how = 5 the remainder is 2, so the refusing allocator runs.
void readString(const AParcel* parcel, uint8_t how) {
    if (how % 3 == 1) {
        std::optional<std::string> text;
        plainRead(parcel, [&] { return AParcel_readString(parcel, &text, nullableString); });
        return;
    }
    if (how % 3 == 2) {
        std::string text;
        plainRead(parcel, [&] { return AParcel_readString(parcel, &text, refuseString); });
        require(text.empty(), "a refused string was filled");
        return;
    }
    std::string text;
    const binder_status_t status = plainRead(parcel, [&] {
        return AParcel_readString(parcel, &text, ndk::AParcel_stdStringAllocator);
    });
    if (status != STATUS_OK) return;
    ndk::ScopedAParcel again(AParcel_create());
    // The length is passed explicitly, so a string with a zero character inside is written whole
    // instead of being cut there.
    require(AParcel_writeString(again.get(), text.data(), static_cast<int32_t>(text.size())) ==
                    STATUS_OK,
            "a string that was read cannot be written");
    // Writing leaves the position behind the string, so it has to go back to the start before the
    // read below can find it.
    AParcel_setDataPosition(again.get(), 0);
    std::string back;
    require(AParcel_readString(again.get(), &back, ndk::AParcel_stdStringAllocator) == STATUS_OK &&
                    back == text,
            "a string reads back different from what was written");
}

// Reads the same kind of data through the C API, through the runtime codec and with a refusing
// allocator. The codec's reader runs inside plainRead too, so it is held to the same position rule
// as the platform's.
void readByteArray(const AParcel* parcel, uint8_t how) {
    std::vector<uint8_t> bytes;
    switch (how % 3) {
        case 0:
            plainRead(parcel, [&] {
                // The C reader fills int8_t buffers, so the allocator is instantiated for int8_t
                // although the vector holds uint8_t.
                return AParcel_readByteArray(parcel, &bytes,
                                             ndk::AParcel_stdVectorAllocator<int8_t>);
            });
            return;
        case 1:
            plainRead(parcel, [&] { return aidl::runtime::readValue(parcel, &bytes); });
            return;
        default:
            plainRead(parcel,
                      [&] { return AParcel_readByteArray(parcel, &bytes, refuseArray<int8_t>); });
            return;
    }
}

// An even how reads with the standard allocator and an odd one refuses. Just the checks in
// plainRead apply; the values are not written back.
void readInt32Array(const AParcel* parcel, uint8_t how) {
    std::vector<int32_t> values;
    plainRead(parcel, [&] {
        return AParcel_readInt32Array(
                parcel, &values,
                how % 2 == 0 ? ndk::AParcel_stdVectorAllocator<int32_t> : refuseArray<int32_t>);
    });
}

// Writes into a fresh parcel, so the bytes depend on the values alone and not on where or how they
// were first read. That makes two results comparable.
template <class T>
std::vector<uint8_t> vectorEncoding(const std::vector<T>& values) {
    ndk::ScopedAParcel parcel(AParcel_create());
    require(ndk::AParcel_writeVector(parcel.get(), values) == STATUS_OK,
            "an array that was read cannot be written");
    return fuzz::bytesOf(parcel.get());
}

// An array read by ndk's vector readers writes and reads back to the same encoding (compared as
// bytes: a float array may hold NaNs); a refusing allocator fails the read and leaves it empty.
template <class T, class Refused>
void readArrayOf(const AParcel* parcel, uint8_t how, Refused readRefused) {
    std::vector<T> values;
    binder_status_t status;
    switch (how % 3) {
        case 0:
            status = plainRead(parcel, [&] { return ndk::AParcel_readVector(parcel, &values); });
            break;
        case 1: {
            std::optional<std::vector<T>> nullable;
            status = plainRead(parcel, [&] { return ndk::AParcel_readVector(parcel, &nullable); });
            // A null array is a successful read, but it leaves no elements to write back, so it
            // ends here. A present one is moved into values and then takes the same round trip as
            // case 0.
            if (status != STATUS_OK || !nullable) return;
            values = std::move(*nullable);
            break;
        }
        default:
            plainRead(parcel, [&] { return readRefused(&values); });
            require(values.empty(), "a refused array was filled");
            return;
    }
    if (status != STATUS_OK) return;
    const std::vector<uint8_t> encoding = vectorEncoding(values);
    ndk::ScopedAParcel again = parcelOf(encoding);
    std::vector<T> back;
    require(ndk::AParcel_readVector(again.get(), &back) == STATUS_OK &&
                    vectorEncoding(back) == encoding,
            "an array reads back different from what was written");
}

// Binds a C reader to refuseArray<T>, giving readArrayOf a closure that needs just the target
// vector. The caller names T and Allocator is deduced. The closure outlives this call, so parcel
// and read are captured by value; references would dangle. It fits readers whose allocator takes a
// T**, which is why bool and string have their own lambdas below.
template <class T, class Allocator>
auto refusedBy(const AParcel* parcel, binder_status_t (*read)(const AParcel*, void*, Allocator)) {
    return [parcel, read](std::vector<T>* values) { return read(parcel, values, refuseArray<T>); };
}

// One byte makes two choices: the remainder by 8 picks the element type and the quotient picks the
// way of reading. For example, 43 gives 43 % 8 = 3, float, and 43 / 8 = 5, which readArrayOf
// reduces to 5 % 3 = 2, the refused read.
void readOtherArray(const AParcel* parcel, uint8_t argument) {
    const uint8_t how = argument / 8;
    switch (argument % 8) {
        case 0:
            return readArrayOf<uint32_t>(parcel, how,
                                         refusedBy<uint32_t>(parcel, AParcel_readUint32Array));
        case 1:
            return readArrayOf<int64_t>(parcel, how,
                                        refusedBy<int64_t>(parcel, AParcel_readInt64Array));
        case 2:
            return readArrayOf<uint64_t>(parcel, how,
                                         refusedBy<uint64_t>(parcel, AParcel_readUint64Array));
        case 3:
            return readArrayOf<float>(parcel, how,
                                      refusedBy<float>(parcel, AParcel_readFloatArray));
        case 4:
            return readArrayOf<double>(parcel, how,
                                       refusedBy<double>(parcel, AParcel_readDoubleArray));
        case 5:
            return readArrayOf<char16_t>(parcel, how,
                                         refusedBy<char16_t>(parcel, AParcel_readCharArray));
        case 6:
            // std::vector<bool> packs its elements and has no bool buffer to hand out, so this
            // reader takes a length allocator and a setter for single elements. As the allocator
            // refuses, the setter should not be reached.
            return readArrayOf<bool>(parcel, how, [parcel](std::vector<bool>* values) {
                return AParcel_readBoolArray(parcel, values, refuseParcelables,
                                             ndk::AParcel_stdVectorSetter<bool>);
            });
        default:
            return readArrayOf<std::string>(
                    parcel, how, [parcel](std::vector<std::string>* values) {
                        return AParcel_readStringArray(
                                parcel, values, refuseParcelables,
                                ndk::AParcel_stdVectorStringElementAllocator);
                    });
    }
}

void readStatusHeader(const AParcel* parcel) {
    ndk::ScopedAStatus status;
    // STATUS_OK means that the header could be read, not that the status inside it is ok. A header
    // carrying an exception therefore continues to the round trip.
    if (plainRead(parcel, [&] { return AParcel_readStatusHeader(parcel, status.getR()); }) !=
        STATUS_OK) {
        return;
    }
    // Builds the description to exercise its formatting on whatever the header held. The caller
    // owns that string, so it is deleted at once; the messages compared below are borrowed from
    // their status and are not.
    AStatus_deleteDescription(AStatus_getDescription(status.get()));
    ndk::ScopedAParcel again(AParcel_create());
    require(AParcel_writeStatusHeader(again.get(), status.get()) == STATUS_OK,
            "a status header that was read cannot be written");
    AParcel_setDataPosition(again.get(), 0);
    ndk::ScopedAStatus back;
    require(AParcel_readStatusHeader(again.get(), back.getR()) == STATUS_OK,
            "a status header that was written does not read back");
    require(back.getExceptionCode() == status.getExceptionCode() &&
                    back.getServiceSpecificError() == status.getServiceSpecificError() &&
                    std::string(AStatus_getMessage(back.get())) == AStatus_getMessage(status.get()),
            "a status header reads back different from what was written");
}

// An even how reads an untyped binder, an odd one asks the runtime codec for an ISession, which
// adds the step from binder to interface.
void readBinder(const AParcel* parcel, uint8_t how) {
    if (how % 2 == 0) {
        ndk::SpAIBinder binder;
        plainRead(parcel, [&] { return ndk::AParcel_readData(parcel, &binder); });
        return;
    }
    std::shared_ptr<ISession> session;
    plainRead(parcel, [&] { return aidl::runtime::readValue(parcel, &session); });
}

template <class P>
std::vector<uint8_t> encodingOf(const P& value) {
    ndk::ScopedAParcel parcel(AParcel_create());
    require(value.writeToParcel(parcel.get()) == STATUS_OK,
            "a parcelable that was read cannot be written");
    return fuzz::bytesOf(parcel.get());
}

// Compares encodings instead of values, so P needs no equality operator and a NaN field does not
// count as a difference.
template <class P>
void requireStableEncoding(const P& value) {
    const std::vector<uint8_t> encoding = encodingOf(value);
    ndk::ScopedAParcel parcel = parcelOf(encoding);
    P again;
    require(again.readFromParcel(parcel.get()) == STATUS_OK,
            "a parcelable's own encoding does not read back");
    // A reader that stops early would otherwise pass unnoticed: if the encoding has 40 bytes and
    // the position ends at 36, the writer produced something that the reader skipped.
    require(static_cast<size_t>(AParcel_getDataPosition(parcel.get())) == encoding.size(),
            "a parcelable's own encoding reads back short");
    require(encodingOf(again) == encoding, "a parcelable's encoding changes when it is read back");
}

// Cases 0 and 1 read one value, by its own method and through the codec; 2 and 3 read an array
// through the codec and through ndk; 4 refuses the array. The first four are not wrapped in
// plainRead, because a composite read can fail after earlier fields have already moved the
// position.
template <class P>
void readParcelable(const AParcel* parcel, uint8_t how) {
    P value;
    std::vector<P> values;
    binder_status_t status;
    switch (how % 5) {
        case 0:
            if (value.readFromParcel(parcel) == STATUS_OK) requireStableEncoding(value);
            return;
        case 1:
            if (aidl::runtime::readValue(parcel, &value) == STATUS_OK) requireStableEncoding(value);
            return;
        case 2:
            status = aidl::runtime::readValue(parcel, &values);
            break;
        case 3:
            status = ndk::AParcel_readData(parcel, &values);
            break;
        default:
            plainRead(parcel, [&] {
                return AParcel_readParcelableArray(parcel, &values, refuseParcelables,
                                                   ndk::AParcel_readStdVectorParcelableElement<P>);
            });
            require(values.empty(), "a refused parcelable array was filled");
            return;
    }
    // A failed array read may leave some elements behind in values; they are not held to the
    // encoding check.
    if (status != STATUS_OK) return;
    for (const P& element : values) requireStableEncoding(element);
}

void marshal(const AParcel* parcel, uint8_t start) {
    const size_t size = static_cast<size_t>(AParcel_getDataSize(parcel));
    std::vector<uint8_t> bytes(size);
    const binder_status_t whole = AParcel_marshal(parcel, bytes.data(), 0, size);
    // The length stays the full size, so a start above zero always reaches past the end: with size
    // 100 and start 4 the range would end at 104. The call must be refused, since bytes has room
    // for exactly size bytes.
    if (start > 0) {
        require(AParcel_marshal(parcel, bytes.data(), start, size) != STATUS_OK,
                "marshalled a range past the end of the parcel");
    }
    // Failure is allowed here. A parcel that holds binder objects cannot be marshalled, and an
    // earlier kWriteBinder step can put one in.
    if (whole != STATUS_OK) return;
    ndk::ScopedAParcel copy = parcelOf(bytes);
    require(fuzz::bytesOf(copy.get()) == bytes, "marshalled bytes do not unmarshal to themselves");
}

// Runs one operation on the shared parcel. The modulo maps any input byte into the range of
// operations. Position and contents carry over between steps, so a read may start in the middle of
// an earlier value or on data that a write step has just placed.
void step(AParcel* parcel, uint8_t operation, uint8_t argument) {
    using namespace fuzz;
    switch (operation % kParcelOperations) {
        case kReadInt32:
            return readScalar(parcel, AParcel_readInt32);
        case kReadUint32:
            return readScalar(parcel, AParcel_readUint32);
        case kReadInt64:
            return readScalar(parcel, AParcel_readInt64);
        case kReadUint64:
            return readScalar(parcel, AParcel_readUint64);
        case kReadFloat:
            return readScalar(parcel, AParcel_readFloat);
        case kReadDouble:
            return readScalar(parcel, AParcel_readDouble);
        case kReadBool:
            return readScalar(parcel, AParcel_readBool);
        case kReadByte:
            return readScalar(parcel, AParcel_readByte);
        case kReadString:
            return readString(parcel, argument);
        case kReadByteArray:
            return readByteArray(parcel, argument);
        case kReadInt32Array:
            return readInt32Array(parcel, argument);
        case kReadStatusHeader:
            return readStatusHeader(parcel);
        case kReadBinder:
            return readBinder(parcel, argument);
        case kReadSensorProps:
            return readParcelable<SensorProps>(parcel, argument);
        case kReadAuthToken:
            return readParcelable<HardwareAuthToken>(parcel, argument);
        case kReadOperationContext:
            return readParcelable<OperationContext>(parcel, argument);
        case kReadPointerContext:
            return readParcelable<PointerContext>(parcel, argument);
        case kSetPosition:
            // Positions are multiples of four, from 0 to 4 * 254 = 1016, which can lie beyond a
            // short parcel. The value 0xff is set aside to try a negative position.
            AParcel_setDataPosition(parcel, argument == 0xff ? -1 : 4 * argument);
            return;
        case kNudge:
            // Moves on by 0 to 3 bytes, which can take the position off the four-byte alignment
            // that kSetPosition keeps; an argument of 6 moves it by 2.
            AParcel_setDataPosition(parcel, AParcel_getDataPosition(parcel) + argument % 4);
            return;
        case kWriteBinder:
            AParcel_writeStrongBinder(parcel, fuzz::binderOf(argument));
            return;
        case kWriteInt32:
            // Writes at the current position, so it can replace bytes from the input. The value is
            // between 0 and 255, and a later read may take it for a length.
            AParcel_writeInt32(parcel, argument);
            return;
        case kMarshal:
            return marshal(parcel, argument);
        case kReadOtherArray:
            return readOtherArray(parcel, argument);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const fuzz::ParcelRecipe recipe = fuzz::ParcelRecipe::read(input);
    ndk::ScopedAParcel parcel = parcelOf(recipe.bytes);
    // The steps run in recipe order on one parcel. Read errors are not reported here; a broken
    // promise shows up through require inside the step.
    for (const auto& [operation, argument] : recipe.steps) step(parcel.get(), operation, argument);
    return 0;
}
