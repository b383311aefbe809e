// The whole of a file, for the tests that look at what a program wrote. A
// file that cannot be opened reads as empty (a program that has not made it
// yet has written nothing); readtext says so instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vnl::test {

// The file's bytes as they are; "" when it cannot be opened.
std::string readfile(const std::filesystem::path &path);
// The same as bytes.
std::vector<uint8_t> readbytes(const std::filesystem::path &path);
// As readfile, but a file that cannot be opened throws std::runtime_error.
std::string readtext(const std::filesystem::path &path);

}  // namespace vnl::test
