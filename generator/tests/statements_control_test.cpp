// Golden tests of expressions and control statements: procedure bodies in,
// the exact C text of the procedure or the exact messages out.
#include "statements_fixture.h"

#include "golden.h"

#include <gtest/gtest.h>

namespace stmt {

namespace {

// Builds the long inputs and expected texts at the nesting limits by appending s to an empty
// string n times. With n zero or negative the loop does not run and the result is empty. The
// length is n times that of s, so repeat("- ", 300) gives 600 characters holding 300 minus signs.
// The space in it keeps the signs apart as the source text would have them.
std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): a table of cases, one per line
const std::vector<Case> &expressioncases() {
    static const std::vector<Case> cases = {
        {"operators_keep_source_order_with_their_spacing",
         "big = small || mid && big == small != mid > big < small >= mid <= big + small - mid * big / small % mid",
         "\n\tbig = small || mid && big == small != mid > big < small >= mid <= big + small - "
         "vnlmod (vnldiv (mid*big,small),mid);"},
        {"parentheses_are_kept", "big = (small + mid) * (2 - big)", "\n\tbig = (small + mid)*(2 - big);"},
        {"integer_and_floating_constants", "price = 007 + 12.5 + .5 + 3.",
         "\n\tprice = 7 + 12.500000 + 0.500000 + 3.000000;"},
        {"adjacent_minus_signs_stay_two_negations",
         "big = --small\nbig = - -small + !-mid - -!big\nbig = !!small",
         "\n\tbig = - -small;\n\tbig = - -small + !-mid - -!big;\n\tbig = !!small;"},
        {"members_declared_and_added_by_the_generator",
         "small = video.copies\nwhere = customer.transactionfirst\nwhere = transaction.next",
         "\n\tsmall = video.copies;\n\twhere = customer.transactionfirst;\n\twhere = transaction.next;"},
        {"builtin_functions_take_whole_expressions",
         "big = atoi name + 1\nbig = (atoi name) + 1\nprice = atof name\nday = atodate name\n"
         "small = dateday day + datemonth day\nsmall = dateyear day\n"
         "day = makedate 1 2 small - 1\nday = makedate small mid big",
         "\n\tbig = atoin (name + 1,9);\n\tbig = (atoin (name,10)) + 1;\n\tprice = atofn (name,10);"
         "\n\tday = atodaten (name,10);\n\tsmall = dateday (day + datemonth (day));"
         "\n\tsmall = dateyear (day);\n\tday = makedate (1,2,small - 1);"
         "\n\tday = makedate (small,mid,big);"},
        {"strcmp_explicit_and_default_lengths",
         "if strcmp name \"ab\" return\n"
         "if strcmp video.category customer.fullname 5 return\n"
         "if !strcmp customer.fullname video.category return",
         "\n\tif (memicmp (name,\"ab\",2))\n\t\treturn;"
         "\n\tif (memicmp (video.category,customer.fullname,5))\n\t\treturn;"
         "\n\tif (!memicmp (customer.fullname,video.category,20))\n\t\treturn;"},
        // The default length is that of the compared text, not the size of
        // a variable that begins the next statement.
        {"strcmp_default_length_ignores_the_next_statement", "if strcmp name \"ab\" big = 1",
         "\n\tif (memicmp (name,\"ab\",2))\n\t\tbig = 1;"},
        // Reading past a text would compare what lies behind it: refused.
        {"strcmp_length_beyond_a_variable", "if strcmp name video.category return\nhelper", "",
         err(1, "Length 20 exceeds the size 10 of 'name'"), 1},
        {"strcmp_length_beyond_a_constant", "if strcmp video.category \"ab\" 12 return\nhelper", "",
         err(1, "Length 12 exceeds the length 2 of the string constant"), 1},
        {"strcmp_default_length_of_an_escaped_constant", "if strcmp name \"\\x41\\\\\" return",
         "\n\tif (memicmp (name,\"\\x41\\\\\",3))\n\t\treturn;"},
        {"string_constant_copied_verbatim", "if strcmp name \"a\\tb\" 3 return",
         "\n\tif (memicmp (name,\"a\\tb\",3))\n\t\treturn;"},
        {"every_member_the_generator_adds",
         "where = transaction.customerptr + transaction.customernext + transaction.customerprev\n"
         "where = customer.transactionfirst + customer.transactionlast + video.prev + plain.next",
         "\n\twhere = transaction.customerptr + transaction.customernext + transaction.customerprev;"
         "\n\twhere = customer.transactionfirst + customer.transactionlast + video.prev + plain.next;"},
        // Backslash sequences reach the C compiler as they are; these are
        // the ones it accepts.
        {"string_escapes_the_c_compiler_accepts",
         "if strcmp name \"\\\\ \\x41 \\101 \\u00e9 \\U0001F600 \\u0024\" 10 return",
         "\n\tif (memicmp (name,\"\\\\ \\x41 \\101 \\u00e9 \\U0001F600 \\u0024\",10))\n\t\treturn;"},
        {"parentheses_nested_199_deep", "big = " + repeat("(", 199) + "1" + repeat(")", 199),
         "\n\tbig = " + repeat("(", 199) + "1" + repeat(")", 199) + ";"},

        {"keyword_is_no_expression", "big = else 1", "", err(0, "Expression expected"), 1},
        {"close_paren_is_no_expression", "big = ) 1", "", err(0, "Expression expected"), 1},
        {"missing_close_paren", "big = (1 + 2 big = 3", "", err(0, "')' expected"), 1},
        {"file_without_dot", "big = video copies 1", "", err(0, "'.' expected"), 1},
        {"dot_without_field", "big = video. 1 + 2", "", err(0, "Field name expected"), 1},
        {"variable_name_is_no_field", "big = video.mid + 1", "", err(0, "Field name expected"), 1},
        // Members the record type does not have.
        {"undeclared_member", "big = video.nosuch + 1", "", err(0, "'nosuch' is not a field of 'video'"), 1},
        {"link_member_of_a_file_without_parent", "where = video.customerptr helper", "",
         err(0, "'customerptr' is not a field of 'video'"), 1},
        {"chain_member_of_a_table", "where = rate.next helper", "", err(0, "'next' is not a field of 'rate'"),
         1},
        {"chain_member_of_a_file_without_children", "where = plain.transactionfirst helper", "",
         err(0, "'transactionfirst' is not a field of 'plain'"), 1},

        // String constants that would not be valid C strings.
        {"string_constant_with_a_line_feed", "if strcmp name \"a\nb\" return", "",
         err(1, "Line break in string constant"), 1},
        {"string_constant_with_a_carriage_return", "if strcmp name \"a\rb\" return", "",
         err(0, "Line break in string constant"), 1},
        {"string_constant_ending_in_a_backslash", "if strcmp name \"ab\\\" return", "",
         err(0, "String constant ends in a backslash"), 1},
        {"string_constant_ending_in_an_odd_backslash", "printstr 1 2 \"\\\\\\\" helper", "",
         err(0, "String constant ends in a backslash"), 1},
        {"hex_escape_without_digits", "printstr 1 2 \"a\\xg\" helper", "",
         err(0, "Invalid escape sequence \\x in string constant"), 1},
        {"incomplete_universal_character_name", "printstr 1 2 \"\\u12\" helper", "",
         err(0, "Invalid escape sequence \\u in string constant"), 1},
        {"universal_character_name_of_a_basic_character", "printstr 1 2 \"\\U00000041\" helper", "",
         err(0, "Invalid escape sequence \\U in string constant"), 1},
        {"universal_character_name_of_a_surrogate", "printstr 1 2 \"\\ud800\" helper", "",
         err(0, "Invalid escape sequence \\u in string constant"), 1},
        {"null_character_in_a_string_constant", std::string("printstr 1 2 \"a") + '\0' + "b\" helper", "",
         err(0, "Null character in string constant"), 1},
        // Values of the wrong type would compile to pointer conversions or
        // not at all: refused where they stand.
        {"text_in_arithmetic", "big = name * 2", "", err(0, "Number expected"), 1},
        {"text_compared_with_an_operator", "if name == \"ab\" return", "", err(0, "Number expected"), 1},
        {"text_as_a_condition", "while name big = 1", "", err(0, "Number expected"), 1},
        {"text_assigned_to_a_number", "big = \"12\"", "", err(2, "Number expected"), 1},
        {"decimal_remainder", "big = price % 2", "", err(0, "Integer value expected"), 1},
        {"decimal_switch_value", "switch price { a }\n:a", "", err(0, "Integer value expected"), 1},
        {"number_converted_as_a_text", "big = atoi big", "", err(2, "Text expected"), 1},
        {"strcmp_of_a_number", "if strcmp name small return", "", err(1, "Text expected"), 1},
        {"text_offset_and_decimal_arithmetic", "big = atoi name + 1\nprice = price * 2 + big % 3",
         "\n\tbig = atoin (name + 1,9);\n\tprice = price*2 + big%3;"},
        // Integer division and remainder by anything but a constant other
        // than 0 and -1 go through the calls that cannot trap; decimals
        // divide as doubles.
        {"division_that_could_trap",
         "big = mid / small\nbig = mid % 0\nbig = big / -1\nbig = mid / 2 % 7\nprice = price / mid\n"
         "big = (mid + 1) / (small * 2) * 3",
         "\n\tbig = vnldiv (mid,small);\n\tbig = vnlmod (mid,0);\n\tbig = vnldiv (big,-1);"
         "\n\tbig = mid/2%7;\n\tprice = price/mid;\n\tbig = vnldiv ((mid + 1),(small*2))*3;"},
        // Conversions read a variable's text within its size; a string
        // constant ends at its null.
        {"conversions_within_the_text",
         "big = atoi video.category + 18\nbig = atoi \"12\"\nbig = atoi (name)",
         "\n\tbig = atoin (video.category + 18,2);\n\tbig = atoi (\"12\");\n\tbig = atoin ((name),10);"},
        {"text_offset_past_the_end", "big = atoi name + 11", "",
         err(1, "Offset 11 is beyond the size 10 of 'name'"), 1},
        {"text_offset_not_a_constant", "big = atoi name + small", "",
         err(1, "Offset into a text must be an integer constant added to it"), 1},
        {"text_offset_subtracted", "big = atoi name - 1", "",
         err(0, "Offset into a text must be an integer constant added to it"), 1},
        {"text_offset_twice_past_the_end", "big = atoi name + 6 + 5", "",
         err(1, "Offset 5 is beyond the size 4 of 'name + 6'"), 1},
        {"parentheses_nested_200_deep", "big = " + repeat("(", 200) + "1" + repeat(")", 200), "",
         err(0, "Nesting too deep"), 1},
        {"prefix_operators_nested_too_deep", "big = " + repeat("- ", 300) + "1", "",
         err(0, "Nesting too deep"), 1},
    };
    // The numbers in the rows above follow from name holding 10 characters and video.category 20.
    // In "atoi name + 1" the offset leaves 10 - 1 = 9 to read, and category + 18 leaves 2. Offsets
    // add up: name + 6 leaves 4, so a further + 5 is refused although 5 alone would fit in name. A
    // strcmp without a length takes it from the second text, so comparing name with video.category
    // asks for 20 and fails against the 10 of name. Changing either size in the prelude changes
    // these rows.
    return cases;
}

// NOLINTNEXTLINE(readability-function-size): a table of cases, one per line
const std::vector<Case> &controlcases() {
    // Expected texts here depend on C grammar as much as on the source. An if body that becomes
    // two C statements needs braces, or the following else would have no if to belong to. A label
    // must be followed by a statement, so one standing before a closing brace or at the end of the
    // body gets an empty one: of :a :b :c at the end, A and B are followed by another label and
    // just C is written "C:;". Labels come out in upper case, which keeps a label named small
    // apart from the variable small.
    static const std::vector<Case> cases = {
        {"nested_bodies_and_blocks",
         "if small\n\tif mid\n\t\tbig = 1\n\telse\n\t{\n\t\tbig = 2\n\t\t{\n\t\t}\n\t}\n"
         "while big big = big - 1",
         "\n\tif (small)\n\t\tif (mid)\n\t\t\tbig = 1;\n\t\telse\n\t\t{\n\t\t\tbig = 2;"
         "\n\t\t\t{\n\t\t\t}\n\t\t}\n\twhile (big)\n\t\tbig = big - 1;"},
        // A statement written as several C statements stays the whole body.
        {"several_c_statements_as_a_body_are_braced",
         "if small create plain\nelse read plain where\nwhile small select video 1 2 esc\n"
         "do edit small 1 2 return while 0\nif mid read rate 1",
         "\n\tif (small)\n\t{\n\t\tplain = blankplain;"
         "\n\t\tcreate (plainfile,&plainptr,&plain,sizeof plain,plainmiscoff);\n\t}"
         "\n\telse\n\t{\n\t\tRead (plainfile,where,&plain,sizeof plain);\n\t\tplainptr = where;\n\t}"
         "\n\twhile (small)\n\t{"
         "\n\t\tselect (videofile,videoindexfile,&videoptr,&video,sizeof video,video.title,20,1,2,DF_ESC);"
         "\n\t\tswitch (dir)\n\t\t{\n\t\t}\n\t}"
         "\n\tdo\n\t{\n\t\teditbyte (&small,2,1,2,DF_RETURN);\n\t\tswitch (dir)\n\t\t{\n\t\t}\n\t}"
         "\n\twhile (0);"
         "\n\tif (mid)\n\t\tRead (miscfile,ratemiscoff + (1)*sizeof rate,&rate,sizeof rate);"},
        {"label_as_a_body_is_braced", "if small :skip else helper\nwhile mid if big :again",
         "\n\tif (small)\n\t{\n\nSKIP:;\n\t}\n\telse\n\t\thelper ();"
         "\n\twhile (mid)\n\t\tif (big)\n\t\t{\n\nAGAIN:;\n\t\t}"},
        {"labels_and_goto", ":top\ngoto top\n:end\ngoto end", "\n\nTOP:\n\tgoto TOP;\n\nEND:\n\tgoto END;"},
        {"label_before_a_closing_brace_gets_a_statement", "{ :inner }\n:last",
         "\n\t{\n\nINNER:;\n\t}\n\nLAST:;"},
        {"labels_named_like_variables_procedures_files",
         ":small goto small :helper goto helper :video goto video",
         "\n\nSMALL:\n\tgoto SMALL;\n\nHELPER:\n\tgoto HELPER;\n\nVIDEO:\n\tgoto VIDEO;"},
        {"switch_numbers_its_labels", "switch small + 1 { a b c }\n:a\n:b\n:c",
         "\n\tswitch (small + 1)\n\t{\n\t\tcase 0:\n\t\t\tgoto A;\n\t\tcase 1:\n\t\t\tgoto B;"
         "\n\t\tcase 2:\n\t\t\tgoto C;\n\t}\n\nA:\n\nB:\n\nC:;"},
        {"empty_switch", "switch small { }", "\n\tswitch (small)\n\t{\n\t}"},
        {"do_while", "do small = small + 1 while small < 10\ndo { break } while 0",
         "\n\tdo\n\t\tsmall = small + 1;\n\twhile (small < 10);"
         "\n\tdo\n\t{\n\t\tbreak;\n\t}\n\twhile (0);"},
        {"jumps_calls_and_field_assignment",
         "while 1 { continue break }\nhelper\np\nvideo.copies = 3\nwhere = transaction.next\nreturn",
         "\n\twhile (1)\n\t{\n\t\tcontinue;\n\t\tbreak;\n\t}\n\thelper ();\n\tp ();"
         "\n\tvideo.copies = 3;\n\twhere = transaction.next;\n\treturn;"},
        {"break_and_continue_in_nested_loop_bodies",
         "while small if mid break else { continue }\ndo { while big break if mid continue } while 0",
         "\n\twhile (small)\n\t\tif (mid)\n\t\t\tbreak;\n\t\telse\n\t\t{\n\t\t\tcontinue;\n\t\t}"
         "\n\tdo\n\t{\n\t\twhile (big)\n\t\t\tbreak;\n\t\tif (mid)\n\t\t\tcontinue;\n\t}"
         "\n\twhile (0);"},
        {"non_text_fields_assigned", "video.released = day\nvideo.copies = 2",
         "\n\tvideo.released = day;\n\tvideo.copies = 2;"},
        // The chain members are read, never assigned: a write after it would
        // break the chain.
        {"link_member_assigned", "transaction.customerptr = where", "",
         err(0,
             "'transaction.customerptr' is a chain member: only create, delete, link and unlink change it"),
         1},
        {"chain_member_assigned", "customer.transactionlast = -1", "",
         err(0,
             "'customer.transactionlast' is a chain member: only create, delete, link and unlink change it"),
         1},
        {"next_assigned", "plain.next = where", "",
         err(0, "'plain.next' is a chain member: only create, delete, link and unlink change it"), 1},
        {"local_variable_hides_global_and_case_is_ignored", "WHILE Small BIG = 1",
         "\n\tlong small;\n\t\n\twhile (small)\n\t\tbig = 1;", "", 0, "int 5 small"},
        {"statements_nested_200_deep", repeat("{", 200) + repeat("}", 200),
         [] {
             // The expected text is built by a lambda called on the spot, because 400 lines of
             // braces would be unreadable as a literal. It runs once, while the static table is
             // being initialized. The source has its 400 braces on one line, whereas the output
             // puts each brace on its own line.
             std::string s;
             // Statements of a procedure body start at one tab, hence i + 1: the outermost brace
             // (i = 0) gets 1 tab and the innermost (i = 199) gets 200. This is the deepest
             // nesting accepted; the row with 201 braces expects "Nesting too deep".
             for (int i = 0; i < 200; ++i) s += "\n" + repeat("\t", i + 1) + "{";
             // The test i-- > 0 compares before it decrements, so the loop body sees 199 down to 0
             // and each closing brace gets the tabs of its opening one: 200 tabs first, 1 tab
             // last.
             for (int i = 200; i-- > 0;) s += "\n" + repeat("\t", i + 1) + "}";
             return s;
         }()},

        {"second_else", "if 1 return else return else return", "", err(0, "Statement expected"), 1},
        {"keyword_that_is_no_statement", "files 1", "", err(0, "Statement expected"), 1},
        {"procedure_defined_later", "later 1", "", err(0, "Statement expected"), 1},
        {"assignment_without_equals", "big 1 helper", "", err(0, "'=' expected"), 1},
        {"field_assignment_without_dot", "video copies = 1", "", err(0, "'.' expected"), 1},
        {"field_assignment_without_field", "video.mid = 1", "", err(0, "Field name expected"), 1},
        {"field_assignment_without_equals", "video.copies 1 helper", "", err(0, "'=' expected"), 1},
        {"switch_without_brace", "switch small a b }", "", err(0, "'{' expected"), 1},
        {"switch_list_with_a_number", "switch small { a 5 }", "", err(0, "Label expected"), 1},
        {"goto_a_number", "goto 5 helper", "", err(0, "Label expected"), 1},
        {"do_without_while", "do return if 1 return", "", err(0, "WHILE expected"), 1},
        {"end_of_input_inside_a_block", "{", "", err(2, "Statement expected"), 1},
        // C has break and continue only inside a loop (the source switch
        // holds no statements).
        {"break_outside_a_loop", "if small break helper", "", err(0, "BREAK outside a loop"), 1},
        {"continue_outside_a_loop", "{ continue helper }", "", err(0, "CONTINUE outside a loop"), 1},
        {"break_after_the_loop_body", "while small helper\nbreak helper", "", err(1, "BREAK outside a loop"),
         1},
        {"break_after_a_do_loop", "do helper while small break helper", "", err(0, "BREAK outside a loop"),
         1},

        // Texts are copied with strcpy; C cannot assign an array.
        {"assignment_to_a_text_variable", "name = 1", "",
         err(0, "Can't assign to 'name' of type STR, use STRCPY"), 1},
        {"assignment_to_a_text_field", "video.category = name", "",
         err(0, "Can't assign to 'video.category' of type STR, use STRCPY"), 1},
        {"assignment_to_the_key_field", "video.title = name", "",
         err(0, "Can't assign to 'video.title' of type STR, use STRCPY"), 1},
        {"assignment_to_an_undeclared_member", "video.nosuch = 1", "",
         err(0, "'nosuch' is not a field of 'video'"), 1},
        {"statements_nested_201_deep", repeat("{", 201) + repeat("}", 201), "", err(0, "Nesting too deep"),
         1},

        // Labels are checked per procedure, with the line of the jump.
        {"jump_to_an_undefined_label", "small = 1\ngoto nowhere\nsmall = 2", "",
         err(1, "Label 'nowhere' is not defined"), 1},
        {"first_jump_to_an_undefined_label_is_reported", "switch small { there }\ngoto here\ngoto there", "",
         err(0, "Label 'there' is not defined"), 1},
        {"direction_jump_to_an_undefined_label", "edit small 1 2 esc = gone\nhelper", "",
         err(0, "Label 'gone' is not defined"), 1},
        {"label_named_like_a_header_macro", "goto eof\n:eof helper", "",
         err(1, "Label 'eof' is a reserved name"), 1},
        {"label_named_like_a_runtime_constant", ":dir_esc helper", "",
         err(0, "Label 'dir_esc' is a reserved name"), 1},
        {"label_defined_twice", ":twice\nhelper\n:twice\nhelper", "", err(2, "Label 'twice' defined twice"),
         1},
    };
    // The rows with status 0 are used a second time by the Compile test, which puts them as
    // procedures t0, t1 and so on into one program and compiles it. A new valid row must therefore
    // be C that compiles against the runtime headers, not merely text that matches. Rows with
    // another status are skipped there. The reserved label rows concern that same step: eof would
    // be written as EOF, a macro of the C headers, and the goto could not compile.
    return cases;
}

namespace {

// The fixture adds no state of its own; it exists to give this table its own suite. An
// instantiation applies to each TEST_P of its class, so sharing one class between both tables
// would mix their cases under one suite name.
class Expressions : public ::testing::TestWithParam<Case> {};
// Runs once per row, each run as a separate test, so a row that fails does not keep the later rows
// from being checked.
TEST_P(Expressions, Translate) {
    check(GetParam());
}
// The lambda takes the test name from the row, giving names such as
// Statements/Expressions.Translate/parentheses_are_kept that can be selected with a filter.
// GoogleTest accepts only letters, digits and underscores here and stops on a duplicate, so a new
// row needs a name of that form that is not yet used in its table.
INSTANTIATE_TEST_SUITE_P(Statements, Expressions, ::testing::ValuesIn(expressioncases()),
                         [](const auto &info) { return info.param.name; });

// Kept apart from Expressions so that its instantiation supplies the control rows alone.
class Control : public ::testing::TestWithParam<Case> {};
TEST_P(Control, Translate) {
    check(GetParam());
}
// The prefix Statements can be used again because the suite names still differ: Statements/Control
// here, Statements/Expressions above. For the same reason a case name has to be unique only within
// its own table.
INSTANTIATE_TEST_SUITE_P(Statements, Control, ::testing::ValuesIn(controlcases()),
                         [](const auto &info) { return info.param.name; });

// A label belongs to the procedure that defines it: another procedure can
// neither jump to it nor is kept from defining its own.
TEST(Labels, BelongToTheirProcedure) {
    // Both procedures define x and jump to it. If labels were collected for the whole program, the
    // second :x would be refused as defined twice.
    std::string both = std::string(kPrelude) + "p\n{\n:x\ngoto x\n}\nq\n{\n:x\ngoto x\n}\n";
    golden::Result r = golden::run(both);
    EXPECT_EQ(r.status, 0) << r.messages;
    // Checked apart from the status, since a run could succeed and still print something.
    EXPECT_EQ(r.messages, "");

    // Here p defines x and q merely jumps to it. With p coming first, x has already been read when
    // the goto is reached, so the jump is refused only if the labels of p no longer count in q.
    std::string other = std::string(kPrelude) + "p\n{\n:x\n}\nq\n{\ngoto x\n}\n";
    // The assignment replaces the whole result, so the files of the successful first run cannot be
    // mistaken for output of this one.
    r = golden::run(other);
    EXPECT_EQ(r.status, 1);
    // The message must name the line of the jump in q, not that of the label in p. The goto is the
    // seventh line after the prelude, and line(3) has to give its number. Comparing the whole
    // text, final line feed included, also shows that this is the single message.
    EXPECT_EQ(r.messages, "Error " + std::to_string(line(3)) + ": Label 'x' is not defined\n");
    // A refused program must yield no files at all, not even C text for p, which is valid by
    // itself.
    EXPECT_TRUE(r.files.empty());
}

}  // namespace

}  // namespace stmt
