// The value of a constant C expression as gcc computes it for the prepared
// copy of a program (int of 32 bits, double of 64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnlc {

struct CConstant {
    bool isdouble = false;
    std::int64_t i = 0;  // the value of an int
    double d = 0;        // the value of a double
};

// Evaluates the expression given as C tokens: decimal integer constants that
// fit an int, floating constants, parentheses, the prefix operators - and !,
// and the infix operators * / % + - < > <= >= == != && || with C's
// precedence and conversions. Returns nothing for any other token and for an
// expression without a defined value (an int that overflows, a division by
// zero), which the compiler then reports itself.
std::optional<CConstant> evaluateconstant(const std::vector<std::string> &tokens);

}  // namespace vnlc
