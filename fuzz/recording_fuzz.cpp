// A recording's bytes as a file on disk may hold them: cut, damaged or made up. Besides
// surviving, the reader keeps its promises: it stops inside the input, reads a whole input to
// its end only when it says complete, and what it kept is exactly what the input read up to
// where it stopped gives as a complete recording.

#include <binder_host/recording.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace recording = binder_host::recording;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    recording::Recording whole;
    const recording::ReadResult result = recording::read(data, size, &whole);
    require(result.offset <= size, "the reader stopped past the input");
    require((result.kind == recording::ReadResult::kComplete) == (result.offset == size) ||
                    size < recording::kFileHeaderBytes,
            "complete exactly when every byte was read");
    require(result.kind == recording::ReadResult::kComplete || !result.message.empty(),
            "a reading that stopped early says why");
    // Every transaction record is at least its header and the fields that have no length.
    require(whole.transactions.size() <= size / 60, "more transactions than the input holds");
    if (result.kind != recording::ReadResult::kComplete &&
        result.offset >= recording::kFileHeaderBytes) {
        recording::Recording prefix;
        const recording::ReadResult again = recording::read(data, result.offset, &prefix);
        require(again.kind == recording::ReadResult::kComplete,
                "the input up to where reading stopped reads complete");
        require(prefix.transactions.size() == whole.transactions.size(),
                "the records kept are those before the stop");
    }
    return 0;
}
