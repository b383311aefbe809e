/*
 * Evaluates a constant C expression by recursive descent straight over the token list, without
 * building a tree. infix() climbs through the precedence levels down to prefix() and number(), and
 * apply() combines two operands as ints or as doubles. The methods share a position in the tokens
 * and an ok_ flag; once fail() clears the flag the values returned mean nothing, and run() turns
 * that into an empty result.
 */
#include "cconstant.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace vnlc {
namespace {

// Held in 64 bits so that a result too large for an int can be compared with them.
constexpr std::int64_t INTMIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t INTMAX = std::numeric_limits<std::int32_t>::max();

// The infix levels from the loosest to the tightest.
const std::vector<std::vector<std::string>> LEVELS = {
    {"||"}, {"&&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"},
};

double asdouble(const CConstant &v) {
    return v.isdouble ? v.d : static_cast<double>(v.i);
}

bool truth(const CConstant &v) {
    return v.isdouble ? v.d != 0 : v.i != 0;
}

CConstant integer(std::int64_t i) {
    CConstant v;
    v.i = i;
    return v;
}

CConstant floating(double d) {
    CConstant v;
    v.isdouble = true;
    v.d = d;
    return v;
}

class Evaluator {
  public:
    explicit Evaluator(const std::vector<std::string> &tokens) : toks_(tokens) {}

    std::optional<CConstant> run() {
        CConstant v = infix(0);
        // Leftover tokens are an error too: "1 2" stops after the 1 with pos_ at 1 of 2.
        if (!ok_ || pos_ != toks_.size()) return std::nullopt;
        return v;
    }

  private:
    const std::string &peek() const {
        static const std::string end;
        // Past the end comes an empty string, which matches no operator and which number()
        // rejects, so callers need no bounds check.
        return pos_ < toks_.size() ? toks_[pos_] : end;
    }

    CConstant fail() {
        ok_ = false;
        return {};
    }

    // An int result outside the 32-bit range is an overflow: no value.
    CConstant checked(std::int64_t i) { return i < INTMIN || i > INTMAX ? fail() : integer(i); }

    // The right operand is read one level tighter, which makes operators of one level group from
    // the left: 7 - 2 - 1 is (7 - 2) - 1 = 4. In 2 + 3 * 4 the "+" level gets 12 as its right
    // operand and yields 14.
    CConstant infix(size_t level) {
        if (level == LEVELS.size()) return prefix();
        CConstant left = infix(level + 1);
        while (ok_) {
            std::string op = peek();
            bool found = false;
            for (const std::string &o : LEVELS[level]) found = found || o == op;
            if (!found) break;
            ++pos_;
            CConstant right = infix(level + 1);
            if (!ok_) break;
            left = apply(op, left, right);
        }
        return left;
    }

    CConstant apply(const std::string &op, const CConstant &a, const CConstant &b) {
        if (op == "||") return integer(truth(a) || truth(b));
        if (op == "&&") return integer(truth(a) && truth(b));
        // One double operand makes the other a double: 1 / 2.0 is 0.5, while 1 / 2 is 0.
        if (a.isdouble || b.isdouble) return applydouble(op, asdouble(a), asdouble(b));
        return applyint(op, a.i, b.i);
    }

    CConstant applydouble(const std::string &op, double a, double b) {
        if (op == "+") return floating(a + b);
        if (op == "-") return floating(a - b);
        if (op == "*") return floating(a * b);
        if (op == "/") return b == 0 ? fail() : floating(a / b);
        if (op == "%") return fail();  // not defined on doubles in C
        return integer(compare(op, a < b, a == b));
    }

    CConstant applyint(const std::string &op, std::int64_t a, std::int64_t b) {
        if (op == "+") return checked(a + b);
        if (op == "-") return checked(a - b);
        // Both operands fit 32 bits, so the product fits 64 and checked() sees its exact value.
        if (op == "*") return checked(a * b);
        // INTMIN / -1 is 2147483648, which checked() refuses.
        if (op == "/") return b == 0 ? fail() : checked(a / b);
        // The remainder of INTMIN by -1 would be 0 and pass a range check, yet C leaves it
        // undefined because the quotient overflows.
        if (op == "%") return b == 0 || (a == INTMIN && b == -1) ? fail() : integer(a % b);
        return integer(compare(op, a < b, a == b));
    }

    static bool compare(const std::string &op, bool less, bool equal) {
        if (op == "<") return less;
        if (op == ">") return !less && !equal;
        if (op == "<=") return less || equal;
        if (op == ">=") return !less;
        if (op == "==") return equal;
        return !equal;  // "!="
    }

    CConstant prefix() {
        const std::string &t = peek();
        if (t == "-") {
            ++pos_;
            // Recursion lets prefixes stack, as in - - 3 or !-1, and binds them tighter than any
            // infix operator.
            CConstant v = prefix();
            if (!ok_) return v;
            return v.isdouble ? floating(-v.d) : checked(-v.i);
        }
        if (t == "!") {
            ++pos_;
            CConstant v = prefix();
            return ok_ ? integer(!truth(v)) : v;
        }
        if (t == "(") {
            ++pos_;
            // Parentheses start again at the loosest level; the infix loop stops at ")" because no
            // level lists it.
            CConstant v = infix(0);
            if (!ok_ || peek() != ")") return fail();
            ++pos_;
            return v;
        }
        return number();
    }

    CConstant number() {
        const std::string &t = peek();
        if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.')) return fail();
        // t still refers to the token just consumed, since moving pos_ does not change the list.
        ++pos_;
        bool digitsonly = true;
        for (char c : t) {
            if (c == '.') {
                digitsonly = false;
            } else if (!std::isdigit(static_cast<unsigned char>(c))) {
                return fail();  // suffixes, exponents, hexadecimal: not ours
            }
        }
        if (!digitsonly) return floating(std::strtod(t.c_str(), nullptr));
        // A leading zero would be octal; more than an int would be a long.
        if (t.size() > 1 && t[0] == '0') return fail();
        // INTMAX has ten digits. Longer tokens are refused before strtoll(), and ten digits fit 64
        // bits, so the comparison below sees the true value.
        if (t.size() > 10) return fail();
        std::int64_t i = std::strtoll(t.c_str(), nullptr, 10);
        return i > INTMAX ? fail() : integer(i);
    }

    // A reference, so the token list must outlive the evaluator.
    const std::vector<std::string> &toks_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<CConstant> evaluateconstant(const std::vector<std::string> &tokens) {
    if (tokens.empty()) return std::nullopt;
    return Evaluator(tokens).run();
}

}  // namespace vnlc
