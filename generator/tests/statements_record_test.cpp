// Golden tests of the record statements.
#include "statements_fixture.h"

#include <gtest/gtest.h>

namespace stmt {

namespace {

// Closing arguments shared by the expected reclink, recunlink, recdetach and recorphan calls, so a
// row writes only the call's name and its opening parenthesis. The text already holds the final
// ");" and nothing may be added to the call after it. The child's side comes first, then the
// parent's, and each side passes its file, its current pointer, the address of the link member in
// the record buffer and that member's offset. Deleting the child and deleting its parent expect
// this same order; only the function called differs.
const std::string kLinkArgs =
    "transactionfile,transactionptr,&transaction.customerptr,foffset (transaction,customerptr),"
    "customerfile,customerptr,&customer.transactionfirst,foffset (customer,transactionfirst));";

// Unlike kLinkArgs this text stops at a comma in the middle of the call, because the rows differ
// in what follows: the number expression, the two procedures and four more numbers. The child's
// pointer goes in by address here while customerptr goes in by value, so the two constants can't
// be built from each other. Dropping the last comma would break both scrolledit expectations.
const std::string kScrollArgs =
    "transactionfile,&transactionptr,&transaction,foffset (transaction,customerptr),"
    "sizeof transaction,customerfile,customerptr,&customer,foffset (customer,transactionfirst),"
    "sizeof customer,&blanktransaction,transactionmiscoff,";

}  // namespace

// NOLINTNEXTLINE(readability-function-size): a table of cases, one per line
const std::vector<Case> &recordcases() {
    static const std::vector<Case> cases = {
        {"select_with_direction_list", "select video 30 5 { return esc = done }\n:done",
         "\n\tselect (videofile,videoindexfile,&videoptr,&video,sizeof video,video.title,20,30,5,"
         "DF_RETURN | DF_ESC);\n\tswitch (dir)\n\t{\n\t\tcase DIR_ESC:\n\t\t\tgoto DONE;\n\t}"
         "\n\nDONE:;"},
        {"find_by_a_key_value", "find video customer.fullname",
         "\n\tfind (videofile,videoindexfile,&videoptr,&video,sizeof video,20,customer.fullname);"},
        {"find_with_a_shorter_key_value", "find video name helper", "",
         err(1, "Length 20 exceeds the size 10 of 'name'"), 1},
        // 20 characters of source text, 5 in the C literal and its null.
        {"find_with_an_escaped_key_constant", "find video \"\\x41\\x42\\x43\\x44\\x45\" helper", "",
         err(1, "Length 20 exceeds the length 6 of the string constant"), 1},
        {"read_and_write_a_table_entry", "read rate small + 1\nwrite rate 2\nwrite rate 4",
         "\n\tRead (miscfile,ratemiscoff + tableindex (small + 1,5,\"rate\")*sizeof rate,&rate,sizeof rate);"
         "\n\tWrite (miscfile,ratemiscoff + (2)*sizeof rate,&rate,sizeof rate);"
         "\n\tWrite (miscfile,ratemiscoff + (4)*sizeof rate,&rate,sizeof rate);"},
        // A constant entry outside the table would reach the next file's area
        // in misc.dat.
        {"table_entry_past_the_end", "write rate 5", "", err(2, "Table 'rate' has no entry 5"), 1},
        {"table_entry_of_a_decimal", "read rate 1.5", "", err(2, "Integer value expected"), 1},
        {"read_from_a_ptr_variable", "read customer where",
         "\n\tRead (customerfile,where,&customer,sizeof customer);\n\tcustomerptr = where;"},
        {"read_from_members", "read transaction customer.transactionfirst\nread transaction transaction.next",
         "\n\tRead (transactionfile,customer.transactionfirst,&transaction,sizeof transaction);"
         "\n\ttransactionptr = customer.transactionfirst;"
         // The record's own member is taken before the Read replaces it.
         "\n\ttransactionptr = transaction.next;"
         "\n\tRead (transactionfile,transactionptr,&transaction,sizeof transaction);"},
        {"read_from_an_int_variable_warns", "read customer big helper",
         "\n\tRead (customerfile,big,&customer,sizeof customer);\n\tcustomerptr = big;\n\thelper ();",
         warn(0, "Variable 'big' is not of type PTR")},
        {"write_the_current_record", "write video", "\n\tWrite (videofile,videoptr,&video,sizeof video);"},
        {"create_with_and_without_position", "create 30 5 video esc\ncreate plain",
         "\n\tvideo = blankvideo;"
         "\n\tcreateindex (videofile,&videoptr,&video,sizeof video,videomiscoff,video.title,20,"
         "videoindexfile,30,5,DF_ESC);\n\tswitch (dir)\n\t{\n\t}"
         "\n\tplain = blankplain;\n\tcreate (plainfile,&plainptr,&plain,sizeof plain,plainmiscoff);"},
        // Such a record would have no key and be in no index.
        {"create_on_an_indexed_file_without_position", "create video helper", "",
         err(0, "X, Y parameters should be provided for creation on indexed files"), 1},
        {"delete_indexed_and_unindexed", "delete video\ndelete plain",
         // A deleted record is current no more: a write or link after it stops.
         "\n\tdeleteindex (videofile,videoptr,&video,videomiscoff,video.title,20,videoindexfile);"
         "\n\tvideoptr = -1;\n\tdelete (plainfile,plainptr,&plain,plainmiscoff);\n\tplainptr = -1;"},
        // A deleted child leaves its parent's chain; a deleted parent's
        // children name it no more.
        {"delete_in_chains", "delete transaction\ndelete customer",
         "\n\trecdetach (" + kLinkArgs +
             "\n\tdelete (transactionfile,transactionptr,&transaction,transactionmiscoff);"
             "\n\ttransactionptr = -1;\n\trecorphan (" +
             kLinkArgs +
             "\n\tdeleteindex (customerfile,customerptr,&customer,customermiscoff,customer.account,20,"
             "customerindexfile);\n\tcustomerptr = -1;"},
        // The list editor calling back the procedure that runs it would
        // work on the records it keeps.
        {"scroll_calling_back_its_own_procedure", "scroll transaction customer 3 helper p 0 13 80 12", "",
         err(0, "Procedure 'p' works on records of 'transaction', which the list editor keeps"), 1},
        {"delete_as_a_body", "if small delete plain",
         "\n\tif (small)\n\t{\n\t\tdelete (plainfile,plainptr,&plain,plainmiscoff);\n\t\tplainptr = -1;\n\t}"},
        {"link_and_unlink", "link transaction customer\nunlink transaction customer",
         "\n\treclink (" + kLinkArgs + "\n\trecunlink (" + kLinkArgs},
        {"scroll_with_edit_procedure_and_browse_only",
         "scroll transaction customer 3 helper helper 0 13 80 12\n"
         "scroll transaction customer 1 + 2 helper 0 0 13 80 12",
         "\n\tscrolledit (" + kScrollArgs +
             "3,helper,helper,0,13,80,12);"
             "\n\tscrolledit (" +
             kScrollArgs + "1 + 2,helper,0,0,13,80,12);"},

        {"read_without_file", "read 5 helper", "", err(0, "File name expected"), 1},
        {"read_from_a_constant", "read customer 5 helper", "",
         err(0, "File read location must be a variable of type PTR"), 1},
        {"read_member_without_dot", "read customer video copies helper", "", err(0, "'.' expected"), 1},
        {"read_member_without_field", "read customer video.mid helper", "", err(0, "Field name expected"), 1},
        {"read_from_an_undeclared_member", "read transaction customer.nosuch helper", "",
         err(0, "'nosuch' is not a field of 'customer'"), 1},
        {"create_with_one_coordinate", "create 5 video esc", "", err(0, "Integer expected"), 1},
        {"create_with_position_on_unindexed_file", "create 1 2 plain esc", "",
         warn(0, "X, Y parameters should only be provided for creation on indexed files") +
             err(0, "'plain' is not an indexed file"),
         1},
        {"create_on_a_table", "create rate helper", "",
         warn(0, "Can't create record on table") + err(0, "'rate' is a table"), 1},
        {"delete_from_a_table", "delete rate helper", "",
         warn(0, "Can't delete record from table") + err(0, "'rate' is a table"), 1},
        {"select_on_unindexed_file", "select plain 1 2 esc", "", err(0, "'plain' is not an indexed file"), 1},
        {"find_in_a_table", "find rate name", "", err(0, "'rate' is not an indexed file"), 1},
        {"link_to_a_file_that_is_no_parent", "link customer transaction helper", "",
         err(0, "'customer' is not linked to 'transaction'"), 1},
        {"scroll_over_a_file_that_is_no_parent", "scroll customer video 1 helper 0 0 0 80 5", "",
         err(0, "'customer' is not linked to 'video'"), 1},
        {"scroll_without_display_procedure", "scroll transaction customer 3 5 0 0 13 80 12", "",
         err(0, "Procedure name expected"), 1},
        {"scroll_with_one_for_edit_procedure", "scroll transaction customer 3 helper 1 0 13 80 12", "",
         err(0, "Procedure name or zero expected"), 1},
    };
    // The table is built on the first call and lives until the program ends, so callers may keep
    // the reference. It copies text from kLinkArgs and kScrollArgs, which are set up when the
    // program starts; a call from another file's static initializer could come before that and
    // read unconstructed strings.
    return cases;
}

namespace {

// The fixture holds no state, since a row carries its whole input and expectation; rows can
// therefore run alone or in any order. The class name becomes part of the test names, so it has to
// differ from the fixtures of the other tables.
class Records : public ::testing::TestWithParam<Case> {};
// One test runs per row, so a mismatch in one leaves the others to run and be reported. The
// comparison is exact: a changed space or tab in the generated C means editing the rows that
// contain it.
TEST_P(Records, Translate) {
    check(GetParam());
}
// The row's name becomes the end of the test name, as in
// Statements/Records.Translate/find_by_a_key_value, which can be picked with --gtest_filter.
// GoogleTest accepts only letters, digits and underscores there and refuses duplicates, so a new
// row needs a name not yet used in this table.
INSTANTIATE_TEST_SUITE_P(Statements, Records, ::testing::ValuesIn(recordcases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace

}  // namespace stmt
