// files_test_keys.h - a key script standing in for the user at the key
// prompts of select and createindex: each answer is the text the user leaves
// in the field and the direction the edit ends with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace filestest {

struct Answer {
    std::string text;
    int16_t dir;
};

void script(std::vector<Answer> answers);
// Bells rung and edits made since the last script().
int beeps();
int edits();
// Answers not consumed yet.
size_t pending();

}  // namespace filestest
