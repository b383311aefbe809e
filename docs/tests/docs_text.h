// Reading the project's texts for the documentation tests: whole files,
// the C string literals of a source, and the fenced blocks of a Markdown
// page.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vnl::docs {

std::string readText(const std::filesystem::path &path);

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
