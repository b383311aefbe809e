// The C text of every valid case, and of the rental description, must
// compile against the runtime headers through the build step for generated
// programs (vnlc -c).
#include "read_file.h"
#include "statements_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace stmt {

namespace {

TEST(Compile, EveryValidCaseCompiles) {
    // One program, one procedure per valid case (t0, t1, ...) after an
    // empty p, which some cases call.
    std::string program = std::string(kPrelude) + "p\n{\n}\n";
    std::string names;
    int n = 0;
    for (const auto *table : {&expressioncases(), &controlcases(), &recordcases(), &screencases()})
        for (const Case &c : *table)
            if (c.status == 0) {
                std::string proc = "t" + std::to_string(n++);
                program += proc + "\n" + c.locals + "\n{\n" + c.body + "\n}\n";
                names += proc + " " + c.name + "\n";
            }
    ASSERT_GT(n, 0);
    std::string output;
    EXPECT_EQ(compile(program, output), 0) << output << "\nprocedures:\n" << names;
}

TEST(Compile, RentalTranslatesWithoutMessagesAndCompiles) {
    std::string text;
    ASSERT_NO_THROW(text = vnl::test::readtext(RENTAL_VNL));
    std::string output;
    EXPECT_EQ(compile(text, output), 0) << output;
    EXPECT_EQ(output, "");
}

}  // namespace

}  // namespace stmt
