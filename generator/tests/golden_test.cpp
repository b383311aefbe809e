// Golden tests of the generator: whole descriptions in, exact C text and
// messages out, through the real vnl executable.
#include "golden.h"

#include <gtest/gtest.h>

using golden::Case;
using golden::emptymenu;
using golden::globals;
using golden::includes;
using golden::mainprogram;

namespace {

// Builds the long or deep texts that would be unreadable when written out. The menu case with 19
// path components uses it for an array name: each level below the top adds the two-digit position
// of its entry, so Video!Add as the first entry sits in menu00, and the item c18, 18 levels below
// the top, sits in an array named menu followed by 18 pairs of 00.
std::string repeat(const std::string &s, int n) {
    std::string r;
    // A count of 0 or less skips the loop and gives an empty string.
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// The initialiser of a character field in a blank record: one quoted blank for each byte, not a
// string literal. A str 3 field gives ' ',' ',' ', and a str 0 field gives nothing, which leaves
// an empty line in the record.
std::string blanks(int n) {
    // The comma after the last blank is part of the expected text, because the generator ends each
    // initialiser with one and the next field follows on a new line.
    return repeat("' ',", n);
}

// The C text of a procedure with an empty body. proc("p") gives an empty line, void p (void) and
// the two braces on lines of their own. The locals text brings its own layout: each declaration
// starts with a line feed and a tab, and after the last one comes another line feed and tab, which
// is the tab line that separates locals from statements.
std::string proc(const std::string &name, const std::string &locals = "") {
    // Locals are expected in reverse order of declaration, like globals: int 2 i str 5 s is passed
    // in as char s[5]; followed by signed char i;. The caller has to reverse them, since this
    // function inserts the text as it is.
    return "\nvoid " + name + " (void)\n{" + locals + "\n}\n";
}

// A path of n components c0!c1!...
std::string path(int n) {
    // Used to find the depth limit of the menu tree from both sides: 19 components translate and
    // 20 are refused, with the complete path quoted in the message. The numbered labels make every
    // component different, so the last label, c18 for 19 components, shows that the deepest item
    // was reached.
    std::string p;
    // Only the first component goes without the separator: path(3) is c0!c1!c2. A leading one
    // would do no harm to the menu, as empty components are dropped, but it would appear in the
    // quoted error text.
    for (int i = 0; i < n; i++) p += (i ? "!c" : "c") + std::to_string(i);
    return p;
}

// n procedures with the menu paths prefix + "I0" ... prefix + "I<n-1>".
std::string items(const std::string &prefix, int n) {
    // The letter keeps two lists in one source apart, because defining a procedure name twice is
    // an error. items("", 22) + items("Video!", 23) defines p0 to p21 and s0 to s22. Two lists
    // that both have a prefix would collide at s0, so a source can hold at most one of each kind.
    std::string name = prefix.empty() ? "p" : "s";
    std::string s;
    // The prefix is put directly before the label, so it has to end in the separator: "Video!"
    // gives s0 "Video!I0" {} and then s1 "Video!I1" {}, while "Video" would make top-level items
    // called VideoI0. The counts in the menu cases sit at the limit of 23: 22 plain items and the
    // Video submenu fill the top menu exactly, Video gets position 22 and so the array menu22, and
    // 24 items in either place are refused.
    for (int i = 0; i < n; i++)
        s += name + std::to_string(i) + " \"" + prefix + "I" + std::to_string(i) + "\" {} ";
    // The text ends with a blank, so two lists can be joined with + and no separator, and a source
    // can go on after them.
    return s;
}

// Carries the row type and nothing else; the tables below attach themselves to it, each under a
// prefix of its own. The lambda that ends a table turns the row's name into the test's name, so a
// name may hold only letters, digits and underscores and must be unique within its table. The same
// name in two tables is allowed, since the prefix tells them apart.
class Golden : public ::testing::TestWithParam<Case> {};

// A row is one run of vnl in a temporary directory of its own, so rows share no files and can run
// alone, for example as Lexer/Golden.Translates/comma. An error row stops after four values: name,
// source, status 1 and the complete message. A success row must spell out status 0 and the empty
// message to reach the members after them, and that empty message is a check as well: a single
// warning makes the row fail.
TEST_P(Golden, Translates) {
    // A failed ASSERT inside check returns from check only. That is enough here because nothing
    // follows the call; a statement added after it would still run.
    golden::check(GetParam());
}

// --- Driver, globals and declarations --------------------------------------

const std::string kVideoFiles =
    "\ntypedef struct\n{\n\tlong next;\n\tlong prev;\n\t"
    "\n\tlong customerptr;\n\tlong customernext;\n\tlong customerprev;\n\t"
    "\n\tunsigned short day;\n} transaction;\n"
    "\ntransaction blanktransaction =\n{\n\t-1,\n\t-1,\n\t\n\t-1,\n\t-1,\n\t-1,\n\t"
    "\n\tBLANKDATE,\n};\n"
    "\ntransaction transaction;\nint transactionfile;\nlong transactionptr = -1;\n"
    "\n#define\ttransactionmiscoff\t0\n"
    "\ntypedef struct\n{\n\tlong next;\n\tlong prev;\n\t\n\tchar account[20];\n\t"
    "\n\tlong transactionfirst;\n\tlong transactionlast;\n\t\n\tchar name[20];\n} customer;\n"
    "\ncustomer blankcustomer =\n{\n\t-1,\n\t-1,\n\t\n\t" +
    blanks(20) +
    "\n\t"
    "\n\t-1,\n\t-1,\n\t\n\t" +
    blanks(20) +
    "\n};\n"
    "\ncustomer customer;\nint customerfile;\nlong customerptr = -1;\nint customerindexfile;\n"
    "\n#define\tcustomermiscoff\t12\n"
    "\ntypedef struct\n{\n\tlong next;\n\tlong prev;\n\t\n\tchar vkey[30];\n\t"
    "\n\tsigned char category;\n\tchar title[30];\n} video;\n"
    "\nvideo blankvideo =\n{\n\t-1,\n\t-1,\n\t\n\t" +
    blanks(30) +
    "\n\t"
    "\n\t0,\n\t" +
    blanks(30) +
    "\n};\n"
    "\nvideo video;\nint videofile;\nlong videoptr = -1;\nint videoindexfile;\n"
    "\n#define\tvideomiscoff\t28\n";

// These follow the reverse of the declaration order, like the structures above: the source names
// video, customer and transaction, and transaction is opened first. A file with an index gets a
// second line for its .idx directly after the .dat. Three files therefore give five lines, because
// transaction has no index clause and contributes only one. A change to the clauses in the
// three-file case has to be followed both here and in kVideoFiles.
const std::vector<std::string> kVideoOpens = {
    "transactionfile = opencreate (\"transaction.dat\");", "customerfile = opencreate (\"customer.dat\");",
    "customerindexfile = opencreate (\"customer.idx\");",  "videofile = opencreate (\"video.dat\");",
    "videoindexfile = opencreate (\"video.idx\");",
};

// These rows compare the complete C text. Files are laid out in misc.dat in the reverse of their
// declaration: transaction starts at 0 and, without an index, takes 12 bytes (mblank3); customer
// starts at 12 and, with an index, takes 16 (mblank4); video starts at 12 + 16 = 28. The mblank
// lines must come in the order of the miscoff values. A table is stored in misc.dat itself: t
// starts behind the 12 bytes of u, has neither handle nor open line, and a loop writes its 10
// blank records.
INSTANTIATE_TEST_SUITE_P(
    Program, Golden,
    ::testing::Values(
        Case{"only_the_two_keywords", "files procedures", 0, "",
             includes() + globals() + emptymenu() + mainprogram()},
        Case{"globals_in_reverse_order_fieldno_last", "int 2 a int 3 b int 9 c\nfiles\nprocedures\n", 0, "",
             includes() + globals("\nlong c;\nshort b;\nsigned char a;") + emptymenu() + mainprogram()},
        Case{"three_files_with_index_and_link",
             "files\nvideo { str 30 title int 2 category } index vkey 30\n"
             "customer { str 20 name } index account 20\n"
             "transaction { date day } on { customer }\nprocedures\n",
             0, "",
             includes() + globals() + kVideoFiles + emptymenu() +
                 mainprogram(kVideoOpens, {"mblank3 ();", "mblank4 ();", "mblank4 ();"})},
        Case{"procedures_in_order_with_menus",
             "files procedures\np1 \"Video!Add\" {}\np2 \"Video!Edit\" {}\np3 \"Customer!Add\" {}", 0, "",
             includes() + globals() + proc("p1") + proc("p2") + proc("p3") +
                 "\nexecmenuitem menu00[] =\n{\n\t\"Add\",0,p1,\n\t\"Edit\",0,p2,\n\t0\n};\n"
                 "\nexecmenuitem menu01[] =\n{\n\t\"Add\",0,p3,\n\t0\n};\n"
                 "\nexecmenuitem menu[] =\n{\n\t\"Video\",menu00,0,\n\t\"Customer\",menu01,0,\n\t0\n};\n" +
                 mainprogram()},
        Case{"table_file_main_loop_and_no_open", "files t { int 2 a int 4 b } table 10 u { } procedures", 0,
             "",
             includes() + globals() +
                 "\ntypedef struct\n{\n\tlong next;\n\tlong prev;\n\t\n} u;\n"
                 "\nu blanku =\n{\n\t-1,\n\t-1,\n\t\n};\n"
                 "\nu u;\nint ufile;\nlong uptr = -1;\n\n#define\tumiscoff\t0\n"
                 "\ntypedef struct\n{\n\tshort b;\n\tsigned char a;\n} t;\n"
                 "\nt blankt =\n{\n\t0,\n\t0,\n};\n"
                 "\nt t;\n#define\ttmiscoff\t12\n" +
                 emptymenu() +
                 mainprogram({"ufile = opencreate (\"u.dat\");"},
                             {"mblank3 ();", "for (r=0; r!=10; r++)", "\tmwrite (&t,sizeof t);"})}),
    [](const auto &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Declarations, Golden,
    ::testing::Values(
        Case{
            "every_type",
            "int 0 n int 5 l float 8 2 price date d str 20 title ptr p files procedures",
            0,
            "",
            "",
            {"\nlong p;\nchar title[20];\nunsigned short d;\ndouble price;\nlong l;\nlong n;\nshort fieldno;\n\n"}},
        Case{"keywords_and_names_ignore_case",
             "INT 2 Count Files PROCEDURES",
             0,
             "",
             "",
             {"\nsigned char count;\nshort fieldno;\n"}},
        Case{"no_separators_needed",
             "int 4 count str 20 title files procedures",
             0,
             "",
             "",
             {"\nchar title[20];\nshort count;\n"}},
        // A second declaration would be a second C declaration: refused.
        Case{"redefined_global", "int 2 a\nint 4 a\nfiles procedures", 1, "Error 3: Symbol 'a' redefined\n"},
        Case{
            "name_of_40_characters_is_its_first_32",
            "str 1 abcdefghijklmnopqrstuvwxyz012345XXXX str 2 ABCDEFGHIJKLMNOPQRSTUVWXYZ012345YYYY files procedures",
            1, "Error 1: Symbol 'abcdefghijklmnopqrstuvwxyz012345' redefined\n"},
        Case{"comments_are_skipped",
             "/* int 2 a ***/ int 2 b /**/ files procedures /* open to the end",
             0,
             "",
             "",
             {"\nsigned char b;\nshort fieldno;\n"},
             {"signed char a;"}},
        Case{"missing_size", "int x files procedures", 1, "Error 1: Integer expected\n"},
        Case{"negative_size_is_no_integer", "str -1 x files procedures", 1, "Error 1: Integer expected\n"},
        Case{"float_needs_both_sizes", "float 8 price files procedures", 1, "Error 1: Integer expected\n"},
        // Decisions: only names may be declared; sizes fit 8 bits.
        Case{"keyword_as_name", "int 2 while files procedures", 1, "Error 1: Variable name expected\n"},
        Case{"number_as_name", "int 2 3 files procedures", 1, "Error 1: Variable name expected\n"},
        Case{"string_as_name", "date \"d\" files procedures", 1, "Error 1: Variable name expected\n"},
        Case{"end_of_input_as_name", "ptr", 1, "Error 1: Variable name expected\n"},
        Case{"size_127_accepted",
             "str 127 s float 127 127 f files procedures",
             0,
             "",
             "",
             {"\ndouble f;\nchar s[127];\n"}},
        Case{"size_above_127", "str 128 s files procedures", 1,
             "Error 1: Size 128 too large (at most 127)\n"},
        Case{"decimals_above_127", "float 2 200 f files procedures", 1,
             "Error 1: Size 200 too large (at most 127)\n"},
        Case{"files_keyword_missing", "int 2 a\nprocedures", 1, "Error 2: FILES expected\n"},
        Case{"procedures_keyword_missing", "files\n", 1, "Error 2: PROCEDURES expected\n"}),
    [](const auto &info) { return info.param.name; });

// --- Lexical errors: the line is that of the look-ahead character ----------

INSTANTIATE_TEST_SUITE_P(
    Lexer, Golden,
    ::testing::Values(
        Case{"single_ampersand", "files procedures &", 1, "Error 1: '&' is not a valid token\n"},
        Case{"single_bar", "\nfiles | procedures", 1, "Error 2: '|' is not a valid token\n"},
        Case{"comma", "int 2 a, files procedures", 1, "Error 1: Unrecognized character ,\n"},
        Case{"character_above_127", "files procedures \xe9", 1, "Error 1: Unrecognized character \xe9\n"},
        Case{"nul_byte", std::string("files\0procedures", 16), 1,
             std::string("Error 1: Unrecognized character \0\n", 34)},
        Case{"unterminated_string", "files procedures p \"Menu!Item", 1, "Error 1: Unterminated string\n"},
        Case{"string_of_255",
             "files procedures p { printstr 1 1 \"" + std::string(255, 'a') + "\" }",
             0,
             "",
             "",
             {"\tprintstr (1,1,\"" + std::string(255, 'a') + "\",255);"}},
        Case{"string_of_256", "files procedures p \"" + std::string(256, 'a') + "\" {}", 1,
             "Error 1: String too long\n"},
        // The line feed stays in the text (a menu label may not hold one) and
        // counts as a line.
        Case{"string_keeps_line_feed_and_counts_it", "files procedures p \"A\nB\" { x }", 1,
             "Error 2: Line break in menu path\n"},
        Case{"number_of_255_digits",
             "str " + std::string(255, '0') + " s files procedures",
             0,
             "",
             "",
             {"char s[0];"}},
        Case{"number_of_256_digits", "str " + std::string(256, '0') + " s files procedures", 1,
             "Error 1: Number too long\n"},
        Case{"number_of_300_digits", "str " + std::string(300, '9') + " s files procedures", 1,
             "Error 1: Number too long\n"},
        Case{"float_of_256_characters", "str " + std::string(200, '1') + "." + std::string(55, '1') + " s", 1,
             "Error 1: Number too long\n"},
        // Decision: integers beyond the signed 32-bit range are refused.
        Case{"integer_above_32_bits", "files t { } table 2147483648 procedures", 1,
             "Error 1: Number too large\n"},
        Case{"integer_far_above_32_bits", "files t { } table 99999999999999999999 procedures", 1,
             "Error 1: Number too large\n"}),
    [](const auto &info) { return info.param.name; });

// --- Files section ---------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Files, Golden,
    ::testing::Values(
        Case{"links_in_reverse_order_of_the_clause",
             "files a { } b { } c { } on { a b } procedures",
             0,
             "",
             "",
             {"\n\tlong next;\n\tlong prev;\n\t\n\tlong bptr;\n\tlong bnext;\n\tlong bprev;\n\t"
              "\n\tlong aptr;\n\tlong anext;\n\tlong aprev;\n\t\n} c;\n"}},
        Case{"link_to_file_declared_later",
             "files c { } on { p } p { } procedures",
             0,
             "",
             "",
             {"\n\tlong cfirst;\n\tlong clast;\n\t\n} p;\n", "\n\tlong pptr;\n"}},
        Case{"children_in_file_list_order",
             "files p { } a { } on { p } b { } on { p } procedures",
             0,
             "",
             "",
             {"\tlong prev;\n\t\n\tlong bfirst;\n\tlong blast;\n\t\n\tlong afirst;\n\tlong alast;\n\t\n} p;\n"
              "\np blankp =\n{\n\t-1,\n\t-1,\n\t\n\t-1,\n\t-1,\n\t\n\t-1,\n\t-1,\n\t\n};\n"}},
        Case{
            "table_offsets_follow_the_layout_rule",
            "files z { } x { int 2 c date d int 2 a } table 3 y { int 2 a int 4 b } table 10 w { ptr p } table 1 "
            "procedures",
            0,
            "",
            "",
            // w: p 0..4; y: b 0..2, a 2 -> 4; x: a 0, d 2..4, c 4 -> 6
            {"#define\twmiscoff\t0\n", "#define\tymiscoff\t4\n", "#define\txmiscoff\t44\n",
             "#define\tzmiscoff\t62\n"}},
        Case{"table_with_key_link_and_float",
             "files o { } t { int 1 c float 5 2 f } index k 3 on { o } table 2 procedures",
             0,
             "",
             "",
             // k[3] 0..3, optr 4, onext 8, oprev 12, f 16, c 24, size 26
             {"\ntypedef struct\n{\n\tchar k[3];\n\t\n\tlong optr;", "#define\tomiscoff\t52\n",
              "\nt t;\n#define\ttmiscoff\t0\n"}},
        Case{"key_length_0_means_no_index",
             "files f { } index k 0 g { } procedures",
             0,
             "",
             "",
             {"#define\tfmiscoff\t12\n", "\nf f;\nint ffile;\nlong fptr = -1;\n\n#define"},
             {"char k[0]", "findexfile", "mblank4"}},
        Case{"key_of_32_accepted", "files f { } index k 32 procedures", 0, "", "", {"\tchar k[32];\n"}},
        // Decision: the runtime index holds at most 32-byte keys.
        Case{"key_longer_than_index_allows", "files f { } index k 33 procedures", 1,
             "Error 1: Index key of 33 characters is longer than 32\n"},
        Case{"field_redefined", "files f { str 2 a str 3 a } procedures", 1,
             "Error 1: Symbol 'a' redefined\n"},
        Case{"key_named_like_a_field", "files f { str 2 a } index a 4 procedures", 1,
             "Error 1: Symbol 'a' redefined\n"},
        Case{"blank_initialisers_by_type",
             "files f { int 3 i float 6 2 x date d str 3 s ptr p } procedures",
             0,
             "",
             "",
             {"\nf blankf =\n{\n\t-1,\n\t-1,\n\t\n\t0,\n\t' ',' ',' ',\n\tBLANKDATE,\n\t0,\n\t0,\n};\n",
              "\n\tlong p;\n\tchar s[3];\n\tunsigned short d;\n\tdouble x;\n\tshort i;\n} f;\n"}},
        Case{"str_0_field_blank_line_is_empty",
             "files f { str 0 x int 2 n } table 1 procedures",
             0,
             "",
             "",
             {"\nf blankf =\n{\n\t0,\n\t\n};\n"}},
        // Every entry of such a table would lie at the table's offset.
        Case{"table_of_zero_byte_records", "files f { str 0 x } table 1 procedures", 1,
             "Error 1: Table 'f' has records of no bytes\n"},
        Case{"table_without_fields", "files f { } table 3 procedures", 1,
             "Error 1: Table 'f' has records of no bytes\n"},
        Case{"no_brace_after_file_name", "files\nvideo procedures", 1, "Error 2: '{' expected\n"},
        Case{"field_list_not_closed", "files video { int 2 a\nprocedures", 1, "Error 2: '}' expected\n"},
        Case{"index_without_name", "files v { } index 12 procedures", 1,
             "Error 1: Index field name expected\n"},
        Case{"index_without_length", "files v { } index k\nprocedures", 1, "Error 2: Integer expected\n"},
        Case{"table_without_size", "files v { } table procedures", 1, "Error 1: Integer expected\n"},
        Case{"on_without_brace", "files v { } on w procedures", 1, "Error 1: '{' expected\n"},
        Case{"on_names_no_file", "files v { } on { nothere }\nw { }\nprocedures\n", 1,
             "Error 4: 'nothere' is not the name of a file\n"},
        // Decision: end of input inside an on clause.
        Case{"end_of_input_in_on_clause", "files v { } on { w", 1, "Error 1: '}' expected\n"},
        Case{"punctuation_in_on_clause", "files v { } on { ( } procedures", 1,
             "Error 1: File name expected\n"},
        // The list editor appends blank records, which an index could not hold.
        Case{
            "list_editor_over_an_indexed_child",
            "files c { int 2 n } index k 4 on { p } p { int 2 m } procedures q { scroll c p 1 q 0 1 1 10 10 }",
            1, "Error 1: 'c' is an indexed file: the list editor can't create its records\n"},
        // A row procedure of the list editor may show and edit the row's
        // fields, but no statement of it (or of a procedure it calls) may
        // read, create, write or chain the records the list editor keeps.
        Case{"list_editor_procedure_that_creates_a_row",
             "files c { int 2 n } on { p } p { int 2 m } procedures make { create c } row { make } "
             "q { scroll c p 1 row 0 1 1 10 10 }",
             1, "Error 1: Procedure 'row' works on records of 'c', which the list editor keeps\n"},
        Case{"list_editor_procedure_that_reads_the_parent",
             "files c { int 2 n } on { p } p { int 2 m } procedures show { printint 1 (-1) c.n 2 } "
             "change { read p c.pptr } q { scroll c p 1 show change 1 1 10 10 }",
             1, "Error 1: Procedure 'change' works on records of 'p', which the list editor keeps\n"},
        Case{
            "list_editor_procedures_on_fields_only",
            "files c { int 2 n } on { p } o { int 2 k } p { int 2 m } procedures show { printint 1 (-1) c.n 2 } "
            "change { edit c.n 1 (-1) return write o } q { scroll c p 1 show change 1 1 10 10 }",
            0,
            "",
            "",
            {"scrolledit (cfile,&cptr,&c,"}},
        Case{"clauses_out_of_order", "files v { int 2 a } table 2 index k 2 procedures", 1,
             "Error 1: PROCEDURES expected\n"},
        Case{"file_declared_twice_ends_section", "files v { } v { } procedures", 1,
             "Error 1: PROCEDURES expected\n"},
        Case{"tables_beyond_32_bit_offsets", "files t { str 100 s } table 2147483647 procedures", 1,
             "Error 1: File 't' does not fit in misc.dat\n"}),
    [](const auto &info) { return info.param.name; });

// --- Procedures --------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Procedures, Golden,
    ::testing::Values(
        Case{"locals_then_a_tab_line", "files procedures p int 2 i str 5 s {}", 0, "",
             includes() + globals() + proc("p", "\n\tchar s[5];\n\tsigned char i;\n\t") + emptymenu() +
                 mainprogram()},
        Case{"locals_hide_globals_and_are_reused",
             "int 2 i files procedures p int 4 i {} q int 4 i {}",
             0,
             "",
             "",
             {proc("p", "\n\tshort i;\n\t") + proc("q", "\n\tshort i;\n\t")}},
        // The locals are gone before the next procedure's name is read.
        Case{"procedure_named_like_previous_local",
             "files procedures p int 2 q {} q {}",
             0,
             "",
             "",
             {proc("q")}},
        Case{"procedure_without_menu_path_is_in_no_menu",
             "files procedures p {}",
             0,
             "",
             "",
             {proc("p") + emptymenu()}},
        Case{"second_definition", "files procedures\np {}\np {}\n", 1,
             "Error 3: Procedure definition expected\n"},
        Case{"procedure_named_like_file", "files f { } procedures f {}", 1,
             "Error 1: Procedure definition expected\n"},
        Case{"procedure_named_like_global", "int 2 g files procedures g {}", 1,
             "Error 1: Procedure definition expected\n"},
        Case{"no_brace_before_body", "files procedures p int 2 i\nx", 1, "Error 2: '{' expected\n"},
        Case{"token_in_body", "files procedures p {\nundefined }", 1, "Error 2: Statement expected\n"},
        Case{"end_of_input_in_body", "files procedures p {", 1, "Error 1: Statement expected\n"},
        Case{"error_on_the_last_line_removes_output", "files procedures\np {}\n}", 1,
             "Error 3: Procedure definition expected\n"},
        Case{"redefined_local", "files procedures p int 2 i int 2 i {}", 1,
             "Error 1: Symbol 'i' redefined\n"}),
    [](const auto &info) { return info.param.name; });

// --- Menus -------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Menus, Golden,
    ::testing::Values(
        Case{"latest_procedure_fixes_the_place",
             "files procedures p1 \"File!Open\" {} p2 \"Edit\" {} p3 \"File!Save\" {}",
             0,
             "",
             "",
             {"\nexecmenuitem menu01[] =\n{\n\t\"Open\",0,p1,\n\t\"Save\",0,p3,\n\t0\n};\n"
              "\nexecmenuitem menu[] =\n{\n\t\"Edit\",0,p2,\n\t\"File\",menu01,0,\n\t0\n};\n\nmain (void)"}},
        Case{"labels_are_case_sensitive",
             "files procedures p \"Video!Add\" {} q \"video!add\" {}",
             0,
             "",
             "",
             {"\t\"Video\",menu00,0,\n\t\"video\",menu01,0,\n"}},
        Case{"empty_components_dropped",
             "files procedures p \"!Video!!Add!\" {}",
             0,
             "",
             "",
             {"\nexecmenuitem menu00[] =\n{\n\t\"Add\",0,p,\n\t0\n};\n"
              "\nexecmenuitem menu[] =\n{\n\t\"Video\",menu00,0,\n\t0\n};\n"}},
        Case{"labels_keep_blanks",
             "files procedures p \"Add a Video\" {}",
             0,
             "",
             "",
             {"\t\"Add a Video\",0,p,\n"}},
        Case{"nested_names_depth_first",
             "files procedures p \"A!B!C\" {} q \"A!D\" {}",
             0,
             "",
             "",
             {"\nexecmenuitem menu0000[] =\n{\n\t\"C\",0,p,\n\t0\n};\n"
              "\nexecmenuitem menu00[] =\n{\n\t\"B\",menu0000,0,\n\t\"D\",0,q,\n\t0\n};\n"}},
        Case{"longer_earlier_path_turns_item_into_submenu",
             "files procedures p \"A!B\" {} q \"A\" {}",
             0,
             "",
             "",
             {"\nexecmenuitem menu[] =\n{\n\t\"A\",menu00,0,\n\t0\n};\n"},
             {",0,q,"}},
        Case{"shorter_earlier_path_is_duplicate", "files procedures p \"A\" {} q \"A!B\" {}", 1,
             "Error 1: Duplicate menu option 'p'\n"},
        Case{"duplicate_names_the_earlier_procedure",
             "files procedures\np1 \"Video!Add\" {}\np2 \"Video!Add\" {}\n", 1,
             "Error 4: Duplicate menu option 'p1'\n"},
        Case{"path_of_19_components",
             "files procedures p \"" + path(19) + "\" {}",
             0,
             "",
             "",
             {"\nexecmenuitem menu" + repeat("00", 18) + "[] =\n{\n\t\"c18\",0,p,\n\t0\n};\n"}},
        Case{"path_of_20_components", "files procedures p \"" + path(20) + "\" {}", 1,
             "Error 1: Menu tree too deep: '" + path(20) + "'\n"},
        // The labels go into the C text between quotes: a menu path must be a
        // valid C string body, reported at its procedure's header.
        Case{"menu_path_ending_in_a_backslash", "files procedures\nq {}\np \"Top!Item\\\" {}\n", 1,
             "Error 3: Menu path ends in a backslash\n"},
        Case{"menu_path_with_a_carriage_return", "files procedures p \"Top!It\rem\" {}", 1,
             "Error 1: Line break in menu path\n"},
        Case{"menu_path_with_a_hex_escape_without_digits", "files procedures p \"Top!\\xg\" {}", 1,
             "Error 1: Invalid escape sequence \\x in menu path\n"},
        Case{"menu_path_with_a_broken_universal_character_name", "files procedures p \"Caf\\u00e\" {}", 1,
             "Error 1: Invalid escape sequence \\u in menu path\n"},
        Case{"menu_path_with_a_null_character", std::string("files procedures p \"Top!A") + '\0' + "B\" {}",
             1, "Error 1: Null character in menu path\n"},
        // A menu box is the longest label plus four columns: 76 characters
        // (escape sequences counted as what they stand for) fill the screen.
        Case{"menu_label_of_76_characters",
             "files procedures p \"Top!" + std::string(75, 'a') + "\\x41\" {}",
             0,
             "",
             "",
             {"\t\"" + std::string(75, 'a') + "\\x41\",0,p,\n"}},
        Case{"menu_label_of_77_characters", "files procedures\np \"" + std::string(77, 'a') + "!Item\" {}", 1,
             "Error 2: Menu label '" + std::string(77, 'a') + "' is longer than 76 characters\n"},
        Case{"menu_path_escapes_kept_verbatim",
             "files procedures p \"Caf\\u00e9!\\101dd \\\\\" {}",
             0,
             "",
             "",
             {"\t\"Caf\\u00e9\",menu00,0,\n", "\t\"\\101dd \\\\\",0,p,\n"}},
        // A menu box holds at most 23 items on the 25-row screen.
        Case{"menus_of_23_items",
             "files procedures " + items("", 22) + items("Video!", 23),
             0,
             "",
             "",
             {"\t\"I21\",0,p21,\n\t\"Video\",menu22,0,\n\t0\n};\n",
              "\nexecmenuitem menu22[] =\n{\n\t\"I0\",0,s0,\n", "\t\"I22\",0,s22,\n\t0\n};\n"}},
        Case{"top_menu_of_24_items", "files procedures " + items("", 24), 1,
             "Error 1: Too many items in the top menu\n"},
        Case{"submenu_of_24_items", "files procedures\n" + items("Video!", 24), 1,
             "Error 2: Too many items in menu 'Video'\n"},
        Case{"nested_submenu_of_100_items", "files procedures " + items("!A!!B!", 100), 1,
             "Error 1: Too many items in menu 'A!B'\n"},
        // Decision: a menu string without any item text is refused where it stands.
        Case{"empty_menu_path", "files procedures\np \"\" {}\nq {}", 1, "Error 2: Empty menu path\n"},
        Case{"menu_path_of_only_separators", "files procedures p \"!!!\" {}", 1,
             "Error 1: Empty menu path\n"}),
    [](const auto &info) { return info.param.name; });

// Names whose C name the generated program uses already, or that the
// generator derives, are refused at their own line (no C text is left).
INSTANTIATE_TEST_SUITE_P(
    CNames, Golden,
    ::testing::Values(
        Case{"procedure_of_the_c_library", "files procedures\nexit { }", 1,
             "Error 2: 'exit' is a name of the C library\n"},
        Case{"procedure_printf", "files procedures printf { }", 1,
             "Error 1: 'printf' is a name of the C library\n"},
        Case{"procedure_open_a_macro", "files procedures open { }", 1,
             "Error 1: 'open' is a macro of the C headers\n"},
        Case{"procedure_initvideo", "files procedures initvideo { }", 1,
             "Error 1: 'initvideo' is a name of the runtime\n"},
        Case{"procedure_close", "files procedures close { }", 1,
             "Error 1: 'close' is a name of the C library\n"},
        Case{"procedure_refresh", "files procedures refresh { }", 1,
             "Error 1: 'refresh' is a name of the terminal library\n"},
        Case{"procedure_main", "files procedures main { }", 1,
             "Error 1: 'main' is the generated program's main function\n"},
        Case{"procedure_char", "files procedures char { }", 1, "Error 1: 'char' is a C keyword\n"},
        Case{"procedure_double", "files procedures double { }", 1, "Error 1: 'double' is a C keyword\n"},
        Case{"file_menu", "files menu { } procedures", 1,
             "Error 1: 'menu' is the name of a generated menu array\n"},
        Case{"file_misc_gives_miscfile", "files misc { } procedures", 1,
             "Error 1: 'miscfile' is a name of the runtime\n"},
        Case{"file_stdin", "files stdin { } procedures", 1, "Error 1: 'stdin' is a macro of the C headers\n"},
        Case{"file_beside_its_handle", "files book { }\nbookfile { } procedures", 1,
             "Error 2: 'bookfile' clashes with the handle of file 'book'\n"},
        Case{"global_dir", "int 3 dir files procedures", 1, "Error 1: 'dir' is a name of the runtime\n"},
        Case{"global_miscfile", "int 3 miscfile files procedures", 1,
             "Error 1: 'miscfile' is a name of the runtime\n"},
        Case{"global_beside_a_blank_record", "int 2 blankx\nfiles x { } procedures", 1,
             "Error 2: 'blankx' of file 'x' clashes with global 'blankx'\n"},
        // Found once every file is read, reported at the field's own line.
        Case{"field_next_in_a_linked_file", "files p { }\nc { int 2 next } on { p }\nprocedures\n", 1,
             "Error 2: Field 'next' of file 'c' clashes with a member the generator adds\n"},
        Case{"field_named_like_a_later_child_s_chain",
             "files p {\n int 2 x\n ptr cfirst\n}\nc { } on { p }\n\nprocedures\n", 1,
             "Error 3: Field 'cfirst' of file 'p' clashes with a member the generator adds\n"},
        Case{"field_named_like_a_link_member", "files p { } c { int 2 pptr } on { p } procedures", 1,
             "Error 1: Field 'pptr' of file 'c' clashes with a member the generator adds\n"},
        Case{"local_dir", "files procedures p int 2 dir { }", 1, "Error 1: 'dir' is a name of the runtime\n"},
        Case{"local_named_like_a_handle", "files v { } procedures p int 2 vfile { }", 1,
             "Error 1: 'vfile' clashes with the handle of file 'v'\n"},
        Case{"parent_linked_twice", "files p { } c { } on { p\np }\nd { }\nprocedures", 1,
             "Error 2: 'c' is linked to 'p' twice\n"},
        Case{"key_of_length_0_is_no_member", "files f { } index k 0 procedures\nq { strcpy f.k \"a\" }", 1,
             "Error 2: 'k' is not a field of 'f'\n"},
        Case{"field_may_carry_a_library_name",
             "files v { int 2 exit } procedures",
             0,
             "",
             "",
             {"\tsigned char exit;\n"}},
        Case{"local_may_hide_a_global",
             "int 2 n files procedures p int 4 n { n = 1 }",
             0,
             "",
             "",
             {"\tshort n;\n\t\n\tn = 1;"}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
