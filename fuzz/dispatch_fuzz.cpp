// A request as a peer sends it to one of the package's stubs (fuzz::DispatchRecipe), transacted
// on a local binder so that the platform's token check, the dispatcher and every operation's
// argument readers see it. The request is the interface token followed by the payload, with the
// recipe's binders written over the payload's words, as a peer's request carries them. Any
// status is an answer: the stub only has to survive, leak nothing and start every reply that
// holds anything with a status header.

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "recipes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const fuzz::DispatchRecipe recipe = fuzz::DispatchRecipe::read(input);
    AIBinder* target = fuzz::binderOf(recipe.target);

    std::vector<uint8_t> bytes =
            recipe.withToken ? fuzz::interfaceToken(target) : std::vector<uint8_t>{};
    const size_t payloadStart = bytes.size();
    bytes.insert(bytes.end(), recipe.payload.begin(), recipe.payload.end());
    AParcel* request = AParcel_create();
    fuzz::require(AParcel_unmarshal(request, bytes.data(), bytes.size()) == STATUS_OK,
                  "a request's bytes do not unmarshal");
    for (const auto& [word, binder] : recipe.binders) {
        const auto at = static_cast<int32_t>(payloadStart + 4 * word);
        if (AParcel_setDataPosition(request, at) == STATUS_OK) {
            AParcel_writeStrongBinder(request, fuzz::binderOf(binder));
        }
    }

    const binder_flags_t flags =
            (recipe.oneWay ? FLAG_ONEWAY : 0) | (recipe.vendor ? FLAG_PRIVATE_VENDOR : 0);
    AParcel* out = nullptr;
    if (AIBinder_transact(target, recipe.code, &request, &out, flags) != STATUS_OK) return 0;
    ndk::ScopedAParcel reply(out);
    // One-way operations and the platform's ping answer with an empty reply.
    if (AParcel_getDataSize(reply.get()) > 0) {
        ndk::ScopedAStatus status;
        fuzz::require(AParcel_readStatusHeader(reply.get(), status.getR()) == STATUS_OK,
                      "a reply does not start with a status header");
    }
    return 0;
}
