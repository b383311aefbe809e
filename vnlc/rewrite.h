// Turns the C text written by vnl into C that gcc on Linux accepts with the
// data layout the record files were written with.
#pragma once

#include <string>

namespace vnlc {

// Prefix given to the struct type of a record when the record type and the
// record variable share one name (the variable keeps its name).
inline constexpr const char *RECORDTYPEPREFIX = "VnlRecord_";

struct RewriteResult {
    std::string text;
    int records = 0;  // record typedefs found and packed
    bool has_main = false;
};

// Rewrites one translation unit:
//  - every record typedef `typedef struct {...} F;` is wrapped in a 2-byte
//    packing pragma and its type gets the name VnlRecord_F; declarations of
//    the form `F name` at file scope and `foffset (F,` use the new name;
//  - the keyword `long` becomes `int32_t`;
//  - `main (void)` at file scope gets the return type `int`, and its body
//    starts with a call of vnl_startup ();
//  - the variables declared at the start of a function body start at zero,
//    as the globals do (`short q = 0;`, `char t[5] = {0};`);
//  - an assignment statement of a constant expression to an integer of 8 or
//    16 bits (a variable or a record member) whose value does not fit the
//    target gets the explicit conversion that gives the same value as the
//    implicit one: `a = (signed char)(200);`, and for a decimal, cut to a
//    whole number first, `s = (short)(int32_t)(2.5*20000);`.
// Strings, character constants, comments and preprocessor lines are left
// alone, and no line break is added or removed, so compiler diagnostics keep
// the line numbers of the original text (a `#line` directive naming
// `origin` is put in front).
RewriteResult rewrite(const std::string &source, const std::string &origin);

}  // namespace vnlc
