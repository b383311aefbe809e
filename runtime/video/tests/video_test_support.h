// video_test_support.h - helpers for the tests of the screen module on the
// scripted layer: key scripts written as text, a fresh screen per test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform_script.h"
#include "video.h"
#include "video_internal.h"

namespace videotest {

using vnl::video::currow;

constexpr int kReturn = 13, kEsc = 27, kBackspace = 8;

// Key codes for each character of the text.
inline std::vector<int> chars(const std::string &text) {
    std::vector<int> keys;
    for (unsigned char c : text) keys.push_back(c);
    return keys;
}

// A script assembled from pieces: texts and single key codes.
struct Keys {
    std::vector<int> codes;
    Keys() = default;
    Keys(std::initializer_list<int> k) : codes(k) {}
    Keys(const char *text) : codes(chars(text)) {}
    Keys &operator+=(const Keys &more) {
        codes.insert(codes.end(), more.codes.begin(), more.codes.end());
        return *this;
    }
    friend Keys operator+(Keys a, const Keys &b) { return a += b; }
};

// Every test starts from a cleared screen, row 0 and no direction.
class Screen : public ::testing::Test {
  protected:
    void SetUp() override {
        initvideo();
        currow = 0;
        dir = 0;
        cursor(0, 0);
        vnl::script::setkeys({});
    }
    // Runs `body` with the keys scripted and checks they were all used.
    template <class F>
    void withkeys(const Keys &keys, F body) {
        vnl::script::setkeys(keys.codes);
        body();
        EXPECT_EQ(vnl::script::keysleft(), 0u) << "keys left unread";
    }
};

}  // namespace videotest
