// The main of a fuzz target built without libFuzzer (any compiler): it runs the target's
// LLVMFuzzerTestOneInput over every file of the corpus directories (or files) it is given, then
// over -runs=N inputs made from them by small random edits, the same ones for the same -seed, so
// that CI fuzzes a fixed amount with any compiler. An input that ends the process (a crash, a
// sanitizer finding, the harness's watchdog) is written to <-artifact_prefix>crash-<n> first.
//
//   my_fuzz_replay [-runs=N] [-seed=S] [-max_len=L] [-artifact_prefix=DIR/] corpus...

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Sanitizers call this before they end the process on a finding.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
    uint64_t runs = 0;
    uint64_t seed = 1;
    size_t maxLength = 512;
    std::string artifactPrefix = "./";
    std::vector<std::filesystem::path> inputs;
};

// What the crash handler writes: the input under way, set before each run.
const uint8_t* gData = nullptr;
size_t gSize = 0;
char gArtifact[4096] = "";
char gName[4096] = "";

void writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void say(const char* text) {
    writeAll(STDERR_FILENO, text, std::strlen(text));
}

// Async-signal-safe: only open, write and close.
void keepInput() {
    static bool kept = false;
    if (kept || gData == nullptr) return;
    kept = true;
    say("fuzz runner: the process ends on input ");
    say(gName);
    const int fd = open(gArtifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, gData, gSize);
        close(fd);
        say("; written to ");
        say(gArtifact);
    }
    say("\n");
}

void onDeadlySignal(int signal) {
    keepInput();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* flag, std::string* out) {
            const size_t length = std::strlen(flag);
            if (argument.compare(0, length, flag) != 0) return false;
            *out = argument.substr(length);
            return true;
        };
        std::string text;
        if (value("-runs=", &text)) {
            options->runs = std::strtoull(text.c_str(), nullptr, 10);
        } else if (value("-seed=", &text)) {
            options->seed = std::strtoull(text.c_str(), nullptr, 10);
        } else if (value("-max_len=", &text)) {
            options->maxLength = std::max<size_t>(1, std::strtoull(text.c_str(), nullptr, 10));
        } else if (value("-artifact_prefix=", &text)) {
            options->artifactPrefix = text;
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "fuzz runner: unknown option %s\n", argv[i]);
            return false;
        } else {
            options->inputs.emplace_back(argument);
        }
    }
    return true;
}

bool readCorpus(const Options& options, std::vector<std::filesystem::path>* files) {
    for (const std::filesystem::path& path : options.inputs) {
        std::error_code error;
        std::vector<std::filesystem::path> found;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            std::sort(found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(path, error)) {
            found.push_back(path);
        }
        if (found.empty()) {
            std::fprintf(stderr, "fuzz runner: %s: no inputs\n", path.c_str());
            return false;
        }
        files->insert(files->end(), found.begin(), found.end());
    }
    return true;
}

// A few edits of a corpus input: bits flipped, bytes set, inserted, erased or repeated, or the
// tail of another input spliced on.
Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& random, size_t maxLength) {
    auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    Bytes input = corpus.empty() ? Bytes() : corpus[below(corpus.size())];
    for (size_t edits = 1 + below(4); edits > 0; --edits) {
        const size_t at = below(input.size() + 1);
        switch (below(6)) {
            case 0:
                if (!input.empty()) input[below(input.size())] ^= uint8_t(1u << below(8));
                break;
            case 1:
                if (!input.empty()) input[below(input.size())] = uint8_t(random());
                break;
            case 2:
                input.insert(input.begin() + static_cast<ptrdiff_t>(at), 1 + below(8),
                             uint8_t(random()));
                break;
            case 3:
                input.erase(input.begin() + static_cast<ptrdiff_t>(at),
                            input.begin() + static_cast<ptrdiff_t>(
                                                    std::min(input.size(), at + 1 + below(8))));
                break;
            case 4: {
                const size_t length = std::min(input.size() - at, 1 + below(16));
                const Bytes copy(input.begin() + static_cast<ptrdiff_t>(at),
                                 input.begin() + static_cast<ptrdiff_t>(at + length));
                input.insert(input.begin() + static_cast<ptrdiff_t>(below(input.size() + 1)),
                             copy.begin(), copy.end());
                break;
            }
            default:
                if (!corpus.empty()) {
                    const Bytes& other = corpus[below(corpus.size())];
                    const size_t from = below(other.size() + 1);
                    input.resize(at);
                    input.insert(input.end(), other.begin() + static_cast<ptrdiff_t>(from),
                                 other.end());
                }
                break;
        }
    }
    if (input.size() > maxLength) input.resize(maxLength);
    return input;
}

void run(const Bytes& input, const std::string& name, const Options& options, uint64_t number) {
    std::snprintf(gName, sizeof gName, "#%llu (%s)", static_cast<unsigned long long>(number),
                  name.c_str());
    std::snprintf(gArtifact, sizeof gArtifact, "%scrash-%llu", options.artifactPrefix.c_str(),
                  static_cast<unsigned long long>(number));
    gData = input.data();
    gSize = input.size();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    gData = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) return 2;
    std::vector<std::filesystem::path> files;
    if (!readCorpus(options, &files)) return 1;
    if (files.empty() && options.runs == 0) {
        std::fprintf(stderr,
                     "usage: %s [-runs=N] [-seed=S] [-max_len=L] [-artifact_prefix=DIR/] "
                     "corpus-directory-or-file...\n",
                     argv[0]);
        return 2;
    }
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, onDeadlySignal);
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(keepInput);

    const auto started = std::chrono::steady_clock::now();
    std::vector<Bytes> corpus;
    uint64_t number = 0;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        run(corpus.back(), file.string(), options, number++);
    }
    std::mt19937_64 random(options.seed);
    for (uint64_t i = 0; i < options.runs; ++i) {
        run(mutate(corpus, random, options.maxLength), "edited", options, number++);
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("fuzz runner: %llu inputs (%zu from the corpus) in %.2f s, %.0f exec/s\n",
                static_cast<unsigned long long>(number), files.size(), seconds,
                seconds > 0 ? static_cast<double>(number) / seconds : 0.0);
    return 0;
}
