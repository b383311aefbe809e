/*
 * Checks the evaluation of C constant expressions from two sides: a table of expressions with the
 * type and value they must give, and a table of expressions that must give no value at all. Both
 * tables are written as blank-separated text, which is split into the token list that the
 * evaluator takes.
 */
#include "cconstant.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct Case {
    const char *expression;  // tokens separated by blanks
    bool isdouble;
    // Holds the int results as well; a double represents 32-bit integers exactly, so -2147483648
    // compares without rounding.
    double value;
};

TEST(EvaluateConstant, ValuesByTheRulesOfC) {
    const Case cases[] = {
        {"100 + 100", false, 200},
        {"2 + 3 * 4", false, 14},
        {"( 2 + 3 ) * 4", false, 20},
        {"7 / 2", false, 3},
        {"- 7 / 2", false, -3},
        {"- 7 % 3", false, -1},
        {"7 % - 3", false, 1},
        {"10 - 4 - 3", false, 3},
        {"1 < 2 == 1", false, 1},
        {"3 > 2 > 1", false, 0},
        {"0 || 5 && 2", false, 1},
        {"! 0 + ! 7", false, 1},
        {"- - 5", false, 5},
        {"2147483647", false, 2147483647},
        {"- 2147483647 - 1", false, -2147483648.0},
        {"7 / 2.000000", true, 3.5},
        {"2.500000 * 20000", true, 50000},
        {"1.5 < 2", false, 1},
        {".5 + 1", true, 1.5},
    };
    for (const Case &c : cases) {
        std::optional<vnlc::CConstant> v = vnlc::evaluateconstant(words(c.expression));
        ASSERT_TRUE(v.has_value()) << c.expression;
        EXPECT_EQ(v->isdouble, c.isdouble) << c.expression;
        EXPECT_EQ(v->isdouble ? v->d : static_cast<double>(v->i), c.value) << c.expression;
    }
}

TEST(EvaluateConstant, NoValueForUndefinedOrForeignExpressions) {
    // The limit for an int is 2147483647: 65536 * 65536 is 4294967296, so it has no value, and
    // neither has 2147483647 + 1.
    const char *cases[] = {
        "2147483647 + 1",
        "- 2147483647 - 2",
        "65536 * 65536",
        "1 / 0",
        "5 % 0",
        "1.0 / 0",
        "2.5 % 2",
        "2147483648",
        "017",
        "0x10",
        "10L",
        "a + 1",
        "( 1 + 2",
        "1 +",
        "1 2",
        "",
    };
    for (const char *c : cases) EXPECT_FALSE(vnlc::evaluateconstant(words(c)).has_value()) << c;
}

}  // namespace
