/*
 * Reads a whole file into memory; readinto() does the reading and its bool result separates an
 * unreadable file from an empty one.
 */
#include "read_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vnl::test {

namespace {

bool readinto(const std::filesystem::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace

std::string readfile(const std::filesystem::path &path) {
    std::string out;
    // The result is dropped on purpose: a failed open leaves out untouched, and so still empty.
    readinto(path, out);
    return out;
}

std::vector<uint8_t> readbytes(const std::filesystem::path &path) {
    const std::string s = readfile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string readtext(const std::filesystem::path &path) {
    std::string out;
    if (!readinto(path, out)) throw std::runtime_error("cannot read " + path.string());
    return out;
}

}  // namespace vnl::test
