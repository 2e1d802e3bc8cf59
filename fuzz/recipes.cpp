/*
 * Turns fuzz input into recipes and recipes back into input, with a read and append pair for each
 * of three targets. Reading takes fields from the input in a fixed order and folds selector bytes
 * into range by modulo or mask, so arbitrary bytes still give a usable recipe. Appending writes
 * the same fields in the same order, so both halves of a pair have to change together or seeds
 * stop reading back as written. Fields taken with rest() carry no length and therefore come last.
 */
#include "recipes.h"

namespace fuzz {
namespace {

// Writes the low byte first: 0x1234 in 2 bytes gives 0x34, 0x12. Higher bits are dropped, so the
// value has to fit the width, and Input must read numbers in the same order.
void put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putBytes(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

// ---- parcel_fuzz ----

ParcelRecipe ParcelRecipe::read(Input& input) {
    ParcelRecipe recipe;
    recipe.steps.resize(input.u8() % (kMaxSteps + 1));
    // Braces evaluate their elements from left to right, so the first byte is surely the
    // operation; arguments of a function call would have no such order.
    for (Step& step : recipe.steps) step = {input.u8(), input.u8()};
    recipe.bytes = input.rest();
    return recipe;
}

void ParcelRecipe::append(std::vector<uint8_t>* out) const {
    // The count has to stay within kMaxSteps, since 65 would read back as 0.
    put(out, steps.size(), 1);
    for (const Step& step : steps) {
        put(out, step.operation, 1);
        put(out, step.argument, 1);
    }
    putBytes(out, bytes);
}

// ---- dispatch_fuzz ----

DispatchRecipe DispatchRecipe::read(Input& input) {
    DispatchRecipe recipe;
    // Adding the remainder to kFingerprint relies on the three choices having consecutive values.
    recipe.target = static_cast<uint8_t>(kFingerprint + input.u8() % 3);
    recipe.code = readCode(input);
    const uint8_t shape = input.u8();
    recipe.oneWay = (shape & 1) != 0;
    recipe.vendor = (shape & 2) != 0;
    // This bit is inverted, so a shape of 0 keeps the token. A shape of 0x25 means one-way, no
    // token and two binders.
    recipe.withToken = (shape & 4) == 0;
    recipe.binders.resize((shape >> 4) & 3);
    for (Binder& binder : recipe.binders) binder = {input.u8(), input.u8()};
    recipe.payload = input.rest();
    return recipe;
}

void DispatchRecipe::append(std::vector<uint8_t>* out) const {
    put(out, target - kFingerprint, 1);
    appendCode(out, code);
    // The shift binds tighter than the or, so the count lands in bits 4 and 5. It has to be at
    // most 3: four binders would set bit 6 and read back as none.
    put(out, (oneWay ? 1 : 0) | (vendor ? 2 : 0) | (withToken ? 0 : 4) | binders.size() << 4, 1);
    for (const Binder& binder : binders) {
        put(out, binder.word, 1);
        put(out, binder.binder, 1);
    }
    putBytes(out, payload);
}

// ---- frame_fuzz ----

namespace {

// The shape byte packs two counts and four presence bits. For example, 0x96 means two objects and
// one attached descriptor, with an fdCount byte and then an objectCount byte following.
enum FrameShape : uint8_t {
    kObjectsMask = 0x03,
    kFdsShift = 2,
    kOwnFdCount = 0x10,
    kOwnDataSize = 0x20,
    kOwnDescriptorBytes = 0x40,
    kOwnObjectCount = 0x80,
};
constexpr uint8_t kRawType = 3;
constexpr uint8_t kRawFlags = 0x80;
constexpr uint8_t kWideTarget = 0xff;
constexpr uint8_t kToCaller = 0xff;

// Takes at least the type byte, which is what lets the loop in FrameRecipe::read come to an end.
FrameRecipe::Frame readFrame(Input& input) {
    FrameRecipe::Frame frame;
    const uint8_t type = input.u8() % 4;
    // Bytes 0 to 2 become types 1 to 3, so a byte of 5 folds to 1 and gives type 2.
    frame.type = type == kRawType ? input.u32() : type + 1u;
    frame.code = readCode(input);
    const uint8_t flags = input.u8();
    frame.flags = (flags & kRawFlags) != 0 ? input.u32()
                                           : ((flags & 1) != 0 ? FLAG_ONEWAY : 0) |
                                                     ((flags & 2) != 0 ? FLAG_PRIVATE_VENDOR : 0);
    const uint8_t target = input.u8();
    frame.target = target == kWideTarget ? input.u64() : target;
    const uint8_t threads = input.u8();
    // The escape is tested on the whole byte before the nibbles count: 0x2a is sender 10 and
    // destination 2, while 0xff is sender 15 with the destination forced to 0.
    frame.toCaller = threads == kToCaller;
    frame.senderThread = threads & 0x0f;
    frame.destThread = frame.toCaller ? 0 : threads >> 4;
    frame.status = static_cast<int8_t>(input.u8());
    frame.token = input.u8() % 5;
    // The length is read here, but the payload itself comes after the optional fields and the
    // objects.
    const uint16_t length = input.u16();
    const uint8_t shape = input.u8();
    frame.attachedFds = (shape >> kFdsShift) & 3;
    if ((shape & kOwnFdCount) != 0) frame.fdCount = input.u8();
    if ((shape & kOwnDataSize) != 0) frame.dataSize = input.u32();
    if ((shape & kOwnDescriptorBytes) != 0) frame.descriptorBytes = input.u16();
    if ((shape & kOwnObjectCount) != 0) frame.objectCount = input.u8();
    frame.objects.resize(shape & kObjectsMask);
    for (FrameRecipe::Object& object : frame.objects) {
        object.word = input.u8();
        object.kind = input.u8() % 4;
        object.handle = input.u8();
        object.descriptorChoice = input.u8() % 6;
        if (object.descriptorChoice == FrameRecipe::Object::kOwnDescriptor) {
            const std::vector<uint8_t> descriptor = input.bytes(input.u8());
            object.descriptor.assign(descriptor.begin(), descriptor.end());
        }
    }
    frame.payload = input.bytes(length);
    return frame;
}

// Picks the short form whenever it can hold the value, so the bytes may differ from the input once
// read while the recipe stays the same: a raw type of 2 is written as the single byte 1.
void appendFrame(const FrameRecipe::Frame& frame, std::vector<uint8_t>* out) {
    if (frame.type >= 1 && frame.type <= kRawType) {
        put(out, frame.type - 1, 1);
    } else {
        put(out, kRawType, 1);
        put(out, frame.type, 4);
    }
    appendCode(out, frame.code);
    if ((frame.flags & ~uint32_t{FLAG_ONEWAY | FLAG_PRIVATE_VENDOR}) == 0) {
        put(out,
            ((frame.flags & FLAG_ONEWAY) != 0 ? 1 : 0) |
                    ((frame.flags & FLAG_PRIVATE_VENDOR) != 0 ? 2 : 0),
            1);
    } else {
        put(out, kRawFlags, 1);
        put(out, frame.flags, 4);
    }
    // A target of 255 needs the long form too, because its single byte is the escape.
    if (frame.target < kWideTarget) {
        put(out, frame.target, 1);
    } else {
        put(out, kWideTarget, 1);
        put(out, frame.target, 8);
    }
    put(out,
        frame.toCaller ? kToCaller : (frame.senderThread & 0x0f) | (frame.destThread & 0x0f) << 4,
        1);
    put(out, static_cast<uint8_t>(frame.status), 1);
    put(out, frame.token, 1);
    put(out, frame.payload.size(), 2);
    // The optional fields count by presence, not value, so an fdCount of 0 still sets its bit. The
    // object count is masked but the loop below writes every object, so more than 3 would put the
    // reader out of step.
    put(out,
        (frame.objects.size() & kObjectsMask) | (frame.attachedFds & 3) << kFdsShift |
                (frame.fdCount ? kOwnFdCount : 0) | (frame.dataSize ? kOwnDataSize : 0) |
                (frame.descriptorBytes ? kOwnDescriptorBytes : 0) |
                (frame.objectCount ? kOwnObjectCount : 0),
        1);
    if (frame.fdCount) put(out, *frame.fdCount, 1);
    if (frame.dataSize) put(out, *frame.dataSize, 4);
    if (frame.descriptorBytes) put(out, *frame.descriptorBytes, 2);
    if (frame.objectCount) put(out, *frame.objectCount, 1);
    for (const FrameRecipe::Object& object : frame.objects) {
        put(out, object.word, 1);
        put(out, object.kind, 1);
        put(out, object.handle, 1);
        put(out, object.descriptorChoice, 1);
        if (object.descriptorChoice == FrameRecipe::Object::kOwnDescriptor) {
            put(out, object.descriptor.size(), 1);
            out->insert(out->end(), object.descriptor.begin(), object.descriptor.end());
        }
    }
    putBytes(out, frame.payload);
}

}  // namespace

FrameRecipe FrameRecipe::read(Input& input) {
    FrameRecipe recipe;
    const uint8_t setup = input.u8();
    // The root uses the two lowest bits, clear of the flags: 0xa1 is root 1, stops reading, raw
    // bytes.
    recipe.root = setup % 4;
    recipe.stopsReading = (setup & kStopsReading) != 0;
    recipe.stopsAnswering = (setup & kStopsAnswering) != 0;
    recipe.raw = (setup & kRawBytes) != 0;
    if (recipe.raw) {
        recipe.bytes = input.rest();
        return recipe;
    }
    while (input.remaining() > 0) recipe.frames.push_back(readFrame(input));
    return recipe;
}

void FrameRecipe::append(std::vector<uint8_t>* out) const {
    put(out,
        root | (stopsReading ? kStopsReading : 0) | (stopsAnswering ? kStopsAnswering : 0) |
                (raw ? kRawBytes : 0),
        1);
    if (raw) {
        putBytes(out, bytes);
        return;
    }
    // No frame count is written; the end of the input ends the list, so nothing may follow the
    // frames.
    for (const Frame& frame : frames) appendFrame(frame, out);
}

}  // namespace fuzz
