// files_bench_common.h - what the two file benchmarks share: the stand-in
// for the field editor that createindex calls (the key is "typed" from
// `typedkey`), the 60-byte record with a 20-character key, the random keys
// and a clock.
// Included by one source file of each benchmark program.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "video.h"

static const char *typedkey = nullptr;

extern "C" {
int16_t dir = -1;
void editstr(char *field, int16_t length, int16_t, int16_t, int16_t) {
    std::memcpy(field, typedkey, static_cast<size_t>(length));
    dir = DIR_RETURN;
}
void vnl_beep(void) {
    std::fprintf(stderr, "unexpected duplicate key\n");
    std::exit(2);
}
}

namespace benchfiles {

constexpr int KEYLEN = 20;

#pragma pack(push, 2)
struct Record {
    int32_t next, prev;
    char key[KEYLEN];
    char data[32];
};
#pragma pack(pop)
static_assert(sizeof(Record) == 60);

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// n distinct random keys of KEYLEN letters and digits (distinct also when
// letter case is ignored, as the index compares them).
inline std::vector<std::string> randomkeys(size_t n, std::mt19937_64 &rng) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> keys;
    std::unordered_set<std::string> folded;
    keys.reserve(n);
    while (keys.size() < n) {
        std::string k(KEYLEN, ' ');
        for (char &c : k) c = alphabet[rng() % (sizeof alphabet - 1)];
        std::string f = k;
        for (char &c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (folded.insert(f).second) keys.push_back(k);
    }
    return keys;
}

}  // namespace benchfiles
