// AFL++ driver for the fuzz target: persistent mode over shared-memory test cases, or one
// input file or standard input when run by hand.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#ifdef __AFL_FUZZ_TESTCASE_LEN
__AFL_FUZZ_INIT();
#endif

int main(int argc, char** argv) {
#ifdef __AFL_FUZZ_TESTCASE_LEN
    if (argc < 2) {
        __AFL_INIT();
        unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
        while (__AFL_LOOP(100000)) LLVMFuzzerTestOneInput(buffer, std::size_t(__AFL_FUZZ_TESTCASE_LEN));
        return 0;
    }
#endif
    std::vector<char> bytes;
    if (argc >= 2) {
        std::ifstream in(argv[1], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        char block[4096];
        ssize_t n;
        while ((n = ::read(0, block, sizeof block)) > 0) bytes.insert(bytes.end(), block, block + n);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}
