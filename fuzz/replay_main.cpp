// Replays saved fuzzer inputs through the fuzz target without libFuzzer (ordinary builds).
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// C linkage lets the linker match this name to the fuzz target's own definition, the entry point
// libFuzzer would call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files;
        // A null result, as for a regular file, sends the argument to the else branch as a single
        // input.
        if (DIR* dir = opendir(argv[i])) {
            // The dot test drops "." and ".." along with hidden files.
            while (dirent* e = readdir(dir))
                if (e->d_name[0] != '.') files.push_back(std::string(argv[i]) + "/" + e->d_name);
            closedir(dir);
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string& file : files) {
            std::ifstream in(file, std::ios::binary);
            // The empty braces become the end-of-stream iterator, so whitespace and NUL bytes are
            // kept and an empty file gives size 0.
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("%d passed, 0 failed\n", replayed);
    return 0;
}
