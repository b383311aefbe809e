// The field editor and the bell that the key prompts use, driven by a script.
#include "files_test_keys.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "video.h"

namespace filestest {
namespace {
std::deque<Answer> queue;
int beepcount = 0;
int editcount = 0;
}  // namespace

void script(std::vector<Answer> answers) {
    queue.assign(answers.begin(), answers.end());
    beepcount = editcount = 0;
}
int beeps() {
    return beepcount;
}
int edits() {
    return editcount;
}
size_t pending() {
    return queue.size();
}

}  // namespace filestest

using namespace filestest;

extern "C" {

int16_t dir = -1;

void editstr(char *field, int16_t length, int16_t, int16_t, int16_t) {
    ++editcount;
    if (queue.empty()) {
        // A prompt the test did not expect: leave as if Esc was pressed.
        ADD_FAILURE() << "key prompt with no scripted answer";
        dir = DIR_ESC;
        return;
    }
    const Answer a = queue.front();
    queue.pop_front();
    std::memset(field, ' ', static_cast<size_t>(length));
    std::memcpy(field, a.text.data(), std::min<size_t>(a.text.size(), static_cast<size_t>(length)));
    dir = a.dir;
}

void vnl_beep(void) {
    ++beepcount;
}

}  // extern "C"
