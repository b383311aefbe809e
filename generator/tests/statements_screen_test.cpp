// Golden tests of the screen statements, edit and direction lists.
#include "statements_fixture.h"

#include <gtest/gtest.h>

namespace stmt {

namespace {

// The dispatch after an interactive call; cases "case DIR_X:\n\t\t\tgoto L;".
std::string dispatch(const std::string &cases = "") {
    // With no argument the result is a switch with an empty body, and that is what the rows expect
    // after an edit whose direction list names no jump: the generator writes the switch even when
    // there is nothing to branch to. The case texts go in directly after the brace because they
    // bring their own leading line break. The returned text ends at the closing brace without a
    // line break, so whatever a row appends has to start with one.
    return "\n\tswitch (dir)\n\t{" + cases + "\n\t}";
}

// Both arguments are given in capitals, as they appear in the generated C, although the source may
// write them small: "esc = done" is expected as jump("ESC", "DONE"). No break follows, because the
// goto leaves the switch. Several jumps are joined in the order in which the generator writes the
// directions, not in source order. For "esc = a esc up = b esc = c" the last mention of esc wins,
// so the row joins ESC to C and then UP to B, and label A is still written though nothing jumps to
// it.
std::string jump(const std::string &direction, const std::string &label) {
    return "\n\t\tcase DIR_" + direction + ":\n\t\t\tgoto " + label + ";";
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): a table of cases, one per line
const std::vector<Case> &screencases() {
    // Default widths follow the last sized operand: mid alone gives 4, but "mid + 1" gives 1, and
    // "2.5 + 138" gives 3 with 0 decimals. A constant's default length is the smaller of its
    // source characters and its C storage: "\x41" is 4 characters in the source but one character
    // and a null in C, so 2; "a\tb" has 4 of both, so 4. Editors change with the declared size: 1
    // and 2 use editbyte, 3 and 4 editshort, 5 and 0 editlong. That row's locals are expected in
    // the reverse of their declaration order, followed by a line holding only a tab.
    static const std::vector<Case> cases = {
        {"print_widths_from_the_value",
         "printint 1 2 small\nprintint 1 2 mid + 1\nprintfloat 1 2 price\nprintdate 1 2 day\n"
         "printstr 1 2 \"Category\"\nprintstr 1 2 name\nprintstr 1 2 video.category",
         "\n\tprintint (1,2,small,2);\n\tprintint (1,2,mid + 1,1);\n\tprintfloat (1,2,price,6,2);"
         "\n\tprintdate (1,2,day);\n\tprintstr (1,2,\"Category\",8);\n\tprintstr (1,2,name,10);"
         "\n\tprintstr (1,2,video.category,20);"},
        {"print_explicit_widths",
         "printint 1 2 big 5\nprintint 1 2 big 3 + small\nprintfloat 1 2 price 5 1\nprintstr 1 2 name 4",
         "\n\tprintint (1,2,big,5);\n\tprintint (1,2,big,3 + small);"
         "\n\tprintfloat (1,2,price,5,1);\n\tprintstr (1,2,name,4);"},
        // The default comes from the value, not from a variable that begins
        // the next statement.
        {"default_width_ignores_the_next_statement",
         "printint 1 2 mid big = 1\nstrcpy name \"ab\" big = 2\nprintfloat 1 2 price small = 3",
         "\n\tprintint (1,2,mid,4);\n\tbig = 1;\n\tmemcpy (name,\"ab\",2);\n\tbig = 2;"
         "\n\tprintfloat (1,2,price,6,2);\n\tsmall = 3;"},
        // A whole number as the last sized operand gives no decimals, also
        // after a decimal operand earlier in the value or before it.
        {"default_decimals_of_a_whole_number",
         "printfloat 1 2 price * 3\nprintfloat 1 2 2.5 + 138\nprintfloat 1 2 138\nsprintfloat name 7.25 - 10",
         "\n\tprintfloat (1,2,price*3,1,0);\n\tprintfloat (1,2,2.500000 + 138,3,0);"
         "\n\tprintfloat (1,2,138,3,0);\n\tsprintfloatn (name,10,7.250000 - 10,2,0);"},
        {"printstr_length_beyond_the_text", "printstr 1 2 \"Category\" 20 helper", "",
         err(1, "Length 20 exceeds the length 8 of the string constant"), 1},
        {"format_statements",
         "sprintint name big\nsprintint name big 5\nsprintfloat name price\n"
         "sprintfloat name price 3 1\nsprintdate name day",
         // Each one is given the size of its target, which it never writes past.
         "\n\tsprintintn (name,10,big,9);\n\tsprintintn (name,10,big,5);\n\tsprintfloatn (name,10,price,6,2);"
         "\n\tsprintfloatn (name,10,price,3,1);\n\tsprintdaten (name,10,day);"},
        // Only the keyed statements change a key, with its index entry.
        {"strcpy_into_a_key", "strcpy video.title name", "", err(1, "Can't write into index field"), 1},
        {"strcpy_into_a_key_from_an_offset", "strcpy customer.account + 2 name 5", "",
         err(0, "Can't write into index field"), 1},
        {"sprintint_into_a_key", "sprintint customer.account big", "", err(1, "Can't write into index field"),
         1},
        {"sprintdate_into_a_key", "sprintdate video.title day", "", err(1, "Can't write into index field"),
         1},
        {"getkey_into_a_key", "getkey video.title", "", err(1, "Can't write into index field"), 1},
        // A copy within one text may overlap: memmove.
        {"strcpy_within_one_text", "strcpy name name + 1 9\nstrcpy name + 2 video.category 8",
         "\n\tmemmove (name,name + 1,9);\n\tmemcpy (name + 2,video.category,8);"},
        {"strcpy_past_an_offset_target", "strcpy name + 2 video.category 9", "",
         err(2, "Length 9 exceeds the size 8 of 'name + 2'"), 1},
        // A computed length is kept within the text at run time.
        {"printstr_computed_length", "printstr 1 2 name 0 + big\nprintstr 1 2 \"abc\" 1 + small",
         "\n\tprintstr (1,2,name,textlength (0 + big,10));\n\tprintstr (1,2,\"abc\",textlength (1 + small,3));"},
        {"cursor_pause_getkey", "cursor 56 (-1)\npause\ngetkey name\ngetkey video.category",
         "\n\tcursor (56,(-1));\n\tgetkey ();\n\tname[0] = getkey ();"
         "\n\tvideo.category[0] = getkey ();"},
        {"strcpy_lengths",
         "strcpy name \"abc\"\nstrcpy video.category customer.fullname\nstrcpy name video.category 10",
         "\n\tmemcpy (name,\"abc\",3);\n\tmemcpy (video.category,customer.fullname,20);"
         "\n\tmemcpy (name,video.category,10);"},
        // A constant's default length is its characters as written, cut
        // down to the C literal's storage (characters and null) where the
        // escape sequences make the literal shorter.
        {"default_length_stays_inside_the_literal",
         "strcpy name \"\\x41\"\nprintstr 1 2 \"a\\tb\\\\\"\nstrcpy name \"\\101\\1234\\x41g\"\n"
         "printstr 1 2 \"\\u00e9\\u20ac\\U0001F600\\u0024\"\nprintstr 1 14 \"a\\tb\"",
         "\n\tmemcpy (name,\"\\x41\",2);\n\tprintstr (1,2,\"a\\tb\\\\\",5);"
         "\n\tmemcpy (name,\"\\101\\1234\\x41g\",6);"
         "\n\tprintstr (1,2,\"\\u00e9\\u20ac\\U0001F600\\u0024\",11);"
         "\n\tprintstr (1,14,\"a\\tb\",4);"},
        {"explicit_length_within_an_escaped_constant",
         "printstr 1 2 \"\\x41\\x42\" 3\nstrcpy name \"\\x41\" 2",
         "\n\tprintstr (1,2,\"\\x41\\x42\",3);\n\tmemcpy (name,\"\\x41\",2);"},
        {"explicit_length_beyond_an_escaped_constant", "strcpy name \"\\x41\" 3\nhelper", "",
         err(2, "Length 3 exceeds the length 2 of the string constant"), 1},
        {"strcpy_into_an_integer_field", "strcpy video.copies \"12\"", "", err(1, "Text expected"), 1},
        {"strcpy_into_a_constant", "strcpy \"ab\" name", "",
         err(1, "STRCPY target must be a variable of type STR"), 1},
        {"sprintint_into_a_number", "sprintint big 5", "",
         err(1, "SPRINTINT target must be a variable of type STR"), 1},
        {"printstr_of_a_number", "printstr 1 2 big", "", err(2, "Text expected"), 1},
        // Writing past the destination would overwrite what lies behind it.
        {"strcpy_beyond_the_destination", "strcpy name video.category helper", "",
         err(1, "Length 20 exceeds the size 10 of 'name'"), 1},
        {"edit_chooses_the_editor_by_type_and_size",
         "edit one 1 2 return\nedit small 1 2 return\nedit three 1 2 return\nedit mid 1 2 return\n"
         "edit five 1 2 return\nedit zero 1 2 return\nedit price 1 2 return\nedit day 1 2 return\n"
         "edit name 1 2 return",
         "\n\tsigned char one;\n\tshort three;\n\tlong five;\n\tlong zero;\n\t"
         "\n\teditbyte (&one,1,1,2,DF_RETURN);" +
             dispatch() + "\n\teditbyte (&small,2,1,2,DF_RETURN);" + dispatch() +
             "\n\teditshort (&three,3,1,2,DF_RETURN);" + dispatch() +
             "\n\teditshort (&mid,4,1,2,DF_RETURN);" + dispatch() + "\n\teditlong (&five,5,1,2,DF_RETURN);" +
             dispatch() + "\n\teditlong (&zero,0,1,2,DF_RETURN);" + dispatch() +
             "\n\teditfloat (&price,6,2,1,2,DF_RETURN);" + dispatch() + "\n\teditdate (&day,1,2,DF_RETURN);" +
             dispatch() + "\n\teditstr (name,10,1,2,DF_RETURN);" + dispatch(),
         "", 0, "int 0 zero int 5 five int 3 three int 1 one"},
        {"edit_record_fields",
         "edit video.copies 1 2 return\nedit video.charge 1 2 return\n"
         "edit video.released 1 2 return\nedit transaction.kind 50 (-1) return",
         "\n\teditbyte (&video.copies,2,1,2,DF_RETURN);" + dispatch() +
             "\n\teditfloat (&video.charge,2,2,1,2,DF_RETURN);" + dispatch() +
             "\n\teditdate (&video.released,1,2,DF_RETURN);" + dispatch() +
             "\n\teditstr (transaction.kind,1,50,(-1),DF_RETURN);" + dispatch()},
        // The index could not follow a changed key: refused.
        {"edit_of_the_index_field", "edit video.title 30 5 return", "", err(0, "Can't edit index field"), 1},
        {"direction_flags_in_code_order_with_jumps", "edit small 1 2 { esc = done return }\n:done",
         "\n\teditbyte (&small,2,1,2,DF_RETURN | DF_ESC);" + dispatch(jump("ESC", "DONE")) + "\n\nDONE:;"},
        {"later_mention_of_a_direction_decides_its_label",
         "edit small 1 2 { esc = a esc up = b esc = c }\n:a\n:b\n:c",
         "\n\teditbyte (&small,2,1,2,DF_ESC | DF_UP);" + dispatch(jump("ESC", "C") + jump("UP", "B")) +
             "\n\nA:\n\nB:\n\nC:;"},
        {"single_direction_in_capitals", "edit small 1 2 ESC = end\n:end",
         "\n\teditbyte (&small,2,1,2,DF_ESC);" + dispatch(jump("ESC", "END")) + "\n\nEND:;"},
        {"all_twelve_directions",
         "edit small 1 2 { del ins end home pgdn pgup right left down up esc return }",
         "\n\teditbyte (&small,2,1,2,DF_RETURN | DF_ESC | DF_UP | DF_DOWN | DF_LEFT | DF_RIGHT | "
         "DF_PGUP | DF_PGDN | DF_HOME | DF_END | DF_INS | DF_DEL);" +
             dispatch()},

        {"edit_of_a_constant", "edit 5 1 2 esc", "", err(0, "Variable name expected"), 1},
        {"edit_member_without_dot", "edit video copies 1 2 esc", "", err(0, "'.' expected"), 1},
        {"edit_member_without_field", "edit video.mid 1 2 esc", "", err(0, "Field name expected"), 1},
        {"edit_of_a_ptr_variable", "edit where 1 2 esc", "", err(0, "Can't edit a pointer variable"), 1},
        {"edit_of_a_link_member", "edit customer.transactionfirst 1 2 esc", "",
         err(0, "'transactionfirst' is not a field of 'customer'"), 1},
        {"empty_direction_list", "edit small 1 2 { } helper", "", err(0, "Direction expected"), 1},
        {"keyword_that_is_no_direction", "edit small 1 2 { esc files }", "", err(0, "Direction expected"), 1},
        {"variable_as_direction", "edit small 1 2 small = 1", "", err(0, "Direction expected"), 1},
        {"direction_jump_to_a_number", "edit small 1 2 esc = 5 helper", "", err(0, "Label expected"), 1},
        {"getkey_into_a_keyword", "getkey else 1", "", err(0, "Expression expected"), 1},
        // The key is stored in the first character of a text.
        {"getkey_into_an_int_variable", "getkey big helper", "",
         err(0, "GETKEY target must be a variable of type STR"), 1},
        {"getkey_into_a_date_field", "getkey video.released helper", "",
         err(0, "GETKEY target must be a variable of type STR"), 1},
        {"getkey_into_a_link_member", "getkey transaction.customerptr helper", "",
         err(0, "GETKEY target must be a variable of type STR"), 1},
        {"getkey_into_an_undeclared_member", "getkey video.nosuch helper", "",
         err(0, "'nosuch' is not a field of 'video'"), 1},
        {"getkey_into_a_constant", "getkey \"a\" helper", "",
         err(0, "GETKEY target must be a variable of type STR"), 1},
        {"getkey_into_an_empty_text", "getkey none helper", "", err(0, "'none' has no room for a key"), 1,
         "str 0 none"},
    };
    // The rows are shared with the compile test, so the C text of a valid row must also be
    // accepted by the compiler, not merely match. That is why a valid row that jumps to a label
    // also defines it, as with ":done", and why a label at the very end is expected as "DONE:;": a
    // C label needs a statement after it. Locals are the last member of a row, so a row that needs
    // them, such as the one declaring "str 0 none", must spell out messages and status first.
    return cases;
}

namespace {

// Nothing is set up or kept between rows. Sitting in an unnamed namespace prevents a clash at link
// time only; GoogleTest identifies a suite by its name across the whole program, so a second
// fixture called Screen in another file would make it report a conflict when the tests run.
class Screen : public ::testing::TestWithParam<Case> {};
TEST_P(Screen, Translate) {
    check(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Statements, Screen, ::testing::ValuesIn(screencases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace

}  // namespace stmt
