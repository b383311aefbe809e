// The text form of the walk layout that programs carry: what vnlc writes is
// read back as the same layout, and a damaged text is refused whole.
#include <gtest/gtest.h>

#include "files_walklayout.h"

using namespace vnl::files;

namespace {

// Builds layouts in memory, turns them into text and reads them back, then feeds the reader
// damaged texts that differ from a good one in one respect each.
TEST(WalkLayoutText, ReadsBackWhatItWrites) {
    WalkLayout l;
    // The misc.dat offsets follow on from each other: 3 table rows of 40 bytes end at 120, and the
    // 16-byte header of the indexed customer file ends at 136.
    l.files.push_back({"shop", 40, 0, 8, 0, true, 3});
    l.files.push_back({"customer", 116, 120, 8, 20, false, 0});
    l.files.push_back({"loan", 44, 136, 8, 0, false, 0});
    // The chain block starts at 28, right after the customer key (8 + 20).
    l.links.push_back(childlayout("customer", "loan", 8, 28));
    const std::string text = walklayouttext(l);
    const std::optional<WalkLayout> back = readwalklayout(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->files.size(), 3u);
    EXPECT_TRUE(back->files[0].table);
    EXPECT_EQ(back->files[0].tablerecords, 3);
    EXPECT_FALSE(back->files[1].table);
    EXPECT_EQ(back->files[1].miscoff, 120);
    EXPECT_EQ(back->files[1].keylength, 20);
    ASSERT_EQ(back->links.size(), 1u);
    // The link block at 8 puts prev at 8 + 8 = 16; the chain block at 28 puts last at 28 + 4 = 32.
    EXPECT_EQ(back->links[0].prevoffset, 16);
    EXPECT_EQ(back->links[0].lastoffset, 32);
    // Writing the result again also covers the written fields that are not compared one by one
    // above.
    EXPECT_EQ(walklayouttext(*back), text);
}

TEST(WalkLayoutText, RefusesAnyMalformedLine) {
    const std::string head = std::string(WALKLAYOUTHEADER) + "\n";
    // 4294967308 is 2^32 + 12, so a reader that cut it to 32 bits would see the valid offset 12.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"no header", "file v 32 12 8 20 0\n"},
        {"another header", "vnl walk layout 2\nfile v 32 12 8 20 0\n"},
        {"a number missing", head + "file v 32 12 8 20\n"},
        {"a word too many", head + "file v 32 12 8 20 0 1\n"},
        {"a word for a number", head + "file v 32 twelve 8 20 0\n"},
        {"a number past 32 bits", head + "file v 32 4294967308 8 20 0\n"},
        {"a lone minus sign", head + "file v - 12 8 20 0\n"},
        {"a negative table size", head + "file v 32 12 8 20 -3\n"},
        {"a link without its offsets", head + "link customer loan 8 12 16\n"},
        {"an unknown kind of line", head + "index v 20\n"},
    };
    for (const auto &c : cases) EXPECT_FALSE(readwalklayout(c.text).has_value()) << c.what;
    // The undamaged line must pass under the same header, or the refusals above would prove
    // nothing.
    EXPECT_TRUE(readwalklayout(head + "\nfile v 32 12 8 20 0\n\n").has_value()) << "blank lines are allowed";
}

}  // namespace
