// The library loaded late, as a plugin or a language binding loads it: its initial-exec
// thread-locals must fit the static TLS the C library keeps for such loads, or dlopen fails.
// Not linked to the library; its path is the one argument. A parcel made, written, read back and
// deleted on two threads shows its thread-locals work.

#include <android/binder_parcel.h>
#include <dlfcn.h>

#include <cstdio>
#include <thread>

namespace {

struct Api {
    AParcel* (*create)();
    void (*destroy)(AParcel*);
    binder_status_t (*writeInt32)(AParcel*, int32_t);
    binder_status_t (*setDataPosition)(const AParcel*, int32_t);
    binder_status_t (*readInt32)(const AParcel*, int32_t*);
};

bool roundTrip(const Api& api) {
    for (int32_t i = 0; i < 100; ++i) {
        AParcel* parcel = api.create();
        int32_t read = -1;
        const bool ok = parcel != nullptr && api.writeInt32(parcel, i) == STATUS_OK &&
                        api.setDataPosition(parcel, 0) == STATUS_OK &&
                        api.readInt32(parcel, &read) == STATUS_OK && read == i;
        api.destroy(parcel);
        if (!ok) return false;
    }
    return true;
}

template <typename F>
bool find(void* library, const char* name, F** function) {
    *function = reinterpret_cast<F*>(dlsym(library, name));
    if (*function == nullptr) std::fprintf(stderr, "no %s in the library\n", name);
    return *function != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s late: %s\n", argv[1], dlerror());
        return 1;
    }
    Api api{};
    if (!find(library, "AParcel_create", &api.create) ||
        !find(library, "AParcel_delete", &api.destroy) ||
        !find(library, "AParcel_writeInt32", &api.writeInt32) ||
        !find(library, "AParcel_setDataPosition", &api.setDataPosition) ||
        !find(library, "AParcel_readInt32", &api.readInt32)) {
        return 1;
    }
    bool other = false;
    std::thread thread([&] { other = roundTrip(api); });
    const bool here = roundTrip(api);
    thread.join();
    if (!here || !other) {
        std::fprintf(stderr, "a parcel did not read back what was written\n");
        return 1;
    }
    return 0;
}
