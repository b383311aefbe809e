// Reading the project's texts for the documentation tests: the C string
// literals of a source and the fenced blocks of a Markdown page (whole
// files come from read_file.h, readtext).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "read_file.h"

namespace vnl::docs {

// The value of a C string literal body (the text between the quotes), with
// its escape sequences resolved; a trailing line feed is dropped.
std::string unescapeC(const std::string &body);

// A fenced block of a Markdown page: its language tag, its text and the
// HTML comment that directly follows it (empty when there is none).
struct Fence {
    std::string lang;
    std::string text;
    std::string after;
};
std::vector<Fence> fences(const std::string &markdown);

}  // namespace vnl::docs
