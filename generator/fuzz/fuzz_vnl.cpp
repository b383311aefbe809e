// libFuzzer target: one description per input, translated in process.
// An input may end in a program or in one error; anything else (a crash,
// a sanitizer report, a hang) is a finding.
#include "vnl.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static FILE *sink = fopen("/dev/null", "w");
    msgfile = sink;
    resetgenerator();
    std::vector<char> copy(data, data + size);
    FILE *source = size ? fmemopen(copy.data(), size, "r") : fopen("/dev/null", "r");
    if (!source) return 0;
    try {
        translate(source, sink);
    } catch (const GenError &) {
    }
    fclose(source);
    resetgenerator();
    return 0;
}
