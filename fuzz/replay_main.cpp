// Runs a fuzz target over inputs without libFuzzer: every file of each directory named on the
// command line (or the file itself), so a seed corpus or a finding replays as a plain test. An
// input that hangs the target fails by name, as libFuzzer's -timeout would report it.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr unsigned kSecondsPerInput = 60;
const char* gReplaying = "";

void onHang(int) {
    constexpr char kMessage[] = "replay: the input hangs the target: ";
    write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    write(STDERR_FILENO, gReplaying, std::strlen(gReplaying));
    write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void replay(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    gReplaying = file.c_str();
    alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGALRM, onHang);
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
        } else if (std::filesystem::is_regular_file(path, error)) {
            files.push_back(path);
        }
        if (files.empty()) {
            std::fprintf(stderr, "%s: no inputs\n", argv[i]);
            return 1;
        }
        for (const auto& file : files) replay(file);
        inputs += files.size();
    }
    if (inputs == 0) {
        std::fprintf(stderr, "usage: %s corpus-directory-or-file...\n", argv[0]);
        return 1;
    }
    std::printf("%zu inputs replayed\n", inputs);
    return 0;
}
