// The B-tree of an index file: page bytes, splits, successor removal,
// borrowing and merging, the free-page list and key order.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "files_btree.h"
#include "files_format.h"
#include "files_internal.h"
#include "files_test_support.h"

using namespace filestest;
using vnl::files::Index;

namespace {

// Keeps one index file in a fresh Store and works on it through short-lived Index objects, one per
// call, so what a lookup finds was put there by a different object. insert(), remove() and
// lookup() pad their text to k bytes first. page() and child() decode the raw bytes of the file
// instead, so a test can check the page layout apart from what a lookup answers.
class BTreeTest : public ::testing::Test {
  protected:
    std::unique_ptr<Store> store = std::make_unique<Store>(std::vector<int>{16});
    int idx = store->open("t.idx");
    // Key length used by the helpers: 20 gives order 19, at most 18 keys a page and at least 9
    // outside the root. A test that wants another length sets it before its first insertion, since
    // the padding, the order and the offsets within a page all follow from it.
    int k = 20;

    Store &s() { return *store; }
    // The old Store is destroyed before the next one is made. Assigning the new one straight away
    // would have both alive for a moment, because make_unique runs before the assignment lets go
    // of the old.
    void reset() {
        store.reset();
        store = std::make_unique<Store>(std::vector<int>{16});
        idx = store->open("t.idx");
    }

    // Index is handed a bare pointer without a length, so the buffer must hold k bytes. Shorter
    // text is filled with blanks, longer text is cut at k.
    std::string key(const std::string &text) const {
        std::string out = text;
        out.resize(static_cast<size_t>(k), ' ');
        return out;
    }
    static std::string numbered(int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "key%02d", i);
        return buf;
    }
    bool insert(const std::string &text, int32_t pos) {
        Index index(idx, k, 0);
        // The padded string is a temporary that lives to the end of this statement, long enough
        // for the call. Keeping its data() in a variable first would leave the pointer dangling.
        return index.insert(reinterpret_cast<const uint8_t *>(key(text).data()), pos);
    }
    // The path of the last lookup, which the next removal is given, as a
    // program deletes the record it has just found.
    vnl::files::IndexPath found;
    // Passes on whatever path is in found. Tests that look nothing up hand over the default one,
    // and reset() does not clear it, so the path may also stem from another key or an earlier
    // file.
    void remove(const std::string &text) {
        Index index(idx, k, 0);
        index.remove(reinterpret_cast<const uint8_t *>(key(text).data()), found);
    }
    int32_t lookup(const std::string &text) {
        // The third argument is the offset of the file's header in misc.dat, needed for the
        // free-page list. A lookup takes and frees no page, so it gives -1.
        const Index index(idx, k, -1);
        found = index.lookup(reinterpret_cast<const uint8_t *>(key(text).data()));
        return found.recpos;
    }
    IndexContents walk() { return walkindex(s(), "t.idx", 0, k); }
    int m() const { return Index::orderfor(k); }
    // Keys of the page at pos, trailing blanks dropped.
    std::vector<std::string> page(int32_t pos) {
        const Bytes b = s().bytes("t.idx");
        std::vector<std::string> out;
        const uint8_t *p = b.data() + pos;
        const int n = vnl::format::pagecount(p);
        for (int i = 0; i < n; ++i) {
            const auto *key = reinterpret_cast<const char *>(vnl::format::pagekey(p, m(), k, i));
            std::string t(key, key + k);
            // For an all-blank key find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole text is erased and an empty string is listed.
            t.erase(t.find_last_not_of(' ') + 1);
            out.push_back(t);
        }
        return out;
    }
    // Page number of child i, counted from 0, as a byte offset in the file; -1 in a leaf.
    int32_t child(int32_t page, int i) { return vnl::format::pagechild(s().bytes("t.idx").data() + page, i); }
    static std::vector<std::string> range(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(numbered(i));
        return out;
    }
};

TEST_F(BTreeTest, OrderFollowsTheKeyLength) {
    // A page holds m child numbers, m - 1 record positions and m - 1 keys below the count at byte
    // 510. With 20-byte keys m = 19 takes 76 + 18 * 24 = 508 bytes, while m = 20 would take 80 +
    // 19 * 24 = 536.
    const int want[][2] = {{8, 32}, {12, 26}, {20, 19}, {32, 13}};
    for (const auto &w : want) EXPECT_EQ(Index::orderfor(w[0]), w[1]) << w[0];
}

TEST_F(BTreeTest, FirstInsertionWritesOneBlankPageWithOneEntry) {
    ASSERT_TRUE(insert("Alien", 120));
    // Unused bytes stay 0xFF, which makes the child numbers -1 and so marks a leaf. With order 19
    // the record positions start at 4 * 19 = 76 and the keys at 8 * 19 - 4 = 148.
    Bytes want(512, 0xFF);
    putle32(want, 4 * 19, 120);
    const std::string k0 = key("Alien");
    std::copy(k0.begin(), k0.end(), want.begin() + 8 * 19 - 4);
    want[510] = 1;
    want[511] = 0;
    EXPECT_EQ(s().bytes("t.idx"), want);
}

TEST_F(BTreeTest, NineteenthKeySplitsTheRootIntoThreePages) {
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(insert(numbered(i), 60 * i));
    EXPECT_EQ(s().bytes("t.idx").size(), 512u);
    ASSERT_TRUE(insert(numbered(18), 60 * 18));
    // The root stays at offset 0 and keeps the middle key of the 19, key09; the nine keys on
    // either side move to two new pages. Three pages of 512 bytes make 1536.
    EXPECT_EQ(s().bytes("t.idx").size(), 1536u);
    EXPECT_EQ(page(0), std::vector<std::string>{"key09"});
    EXPECT_EQ(child(0, 0), 512);
    EXPECT_EQ(child(0, 1), 1024);
    EXPECT_EQ(page(512), range(0, 8));
    EXPECT_EQ(page(1024), range(10, 18));
    const IndexContents c = walk();
    EXPECT_EQ(c.height, 2);
    ASSERT_EQ(c.entries.size(), 19u);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(lookup(numbered(i)), 60 * i);
}

TEST_F(BTreeTest, DuplicateInAnyLetterCaseWritesNothing) {
    // 18 keys fill the root, so a duplicate that was not noticed before the split would change
    // both the page and the length of the file.
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(insert(numbered(i) + "Mixed", i));
    const Bytes idxbefore = s().bytes("t.idx"), miscbefore = s().bytes("misc.dat");
    EXPECT_FALSE(insert("KEY05mixed", 99));
    EXPECT_FALSE(insert("key17MIXED", 99));
    EXPECT_EQ(s().bytes("t.idx"), idxbefore);
    EXPECT_EQ(s().bytes("misc.dat"), miscbefore);
    EXPECT_EQ(lookup("KEY05MIXED"), 5);
}

TEST_F(BTreeTest, KeysSortByFoldedUnsignedBytes) {
    const std::string keys[] = {"abc", "[x", "_z", "Abd", "\xC0", "AB"};
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(insert(keys[i], i));
    std::vector<std::string> order;
    for (const auto &e : walk().entries) order.push_back(e.first.substr(0, e.first.find(' ')));
    // Letters fold to lower case: '[' (0x5B) and '_' (0x5F) come before 'a' (0x61), whereas
    // folding to upper case would put them after the letters. 0xC0 comes last because bytes
    // compare unsigned; as a signed char it would come first.
    EXPECT_EQ(order, (std::vector<std::string>{"[x", "_z", "AB", "abc", "Abd", "\xC0"}));
    EXPECT_EQ(lookup("ABD"), 3);
    EXPECT_EQ(lookup("ab"), 5);
    EXPECT_EQ(lookup("a"), -1);
}

// Keys of every length class the search compares differently (shorter than
// a word, whole words, a word and a part), made of the bytes around the
// letters' edges ('@' '[' '`' '{' and bytes past 0x7F whose low seven bits
// are letters): the tree's order is vnl_memicmp's, and every key is found
// in any letter case, no other.
TEST_F(BTreeTest, TreeOrderIsMemicmpOrderAtEveryKeyLength) {
    const std::string alphabet = "@AMZ[`amz{\xC1\xDA\xE1\xFA";
    std::mt19937 random(7);
    const auto less = [](const std::string &a, const std::string &b) {
        return vnl_memicmp(a.data(), b.data(), a.size()) < 0;
    };
    for (const int length : {1, 3, 7, 8, 9, 15, 16, 17, 20, 33}) {
        SCOPED_TRACE("key length " + std::to_string(length));
        k = length;
        reset();
        std::vector<std::string> keys;
        // Up to 80 keys (a one-byte key has 11 values that differ folded).
        for (int attempt = 0; attempt < 400 && keys.size() < 80; ++attempt) {
            std::string t(static_cast<size_t>(k), ' ');
            for (char &c : t) c = alphabet[random() % alphabet.size()];
            // Two keys of which neither is less are equal when folded. insert() would refuse the
            // second one and stop the test, so such a key is left out here.
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const std::string &o) { return !less(o, t) && !less(t, o); }))
                keys.push_back(t);
        }
        for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(insert(keys[i], static_cast<int32_t>(i)));
        std::vector<std::string> order;
        for (const auto &e : walk().entries) order.push_back(e.first);
        std::vector<std::string> want = keys;
        std::sort(want.begin(), want.end(), less);
        EXPECT_EQ(order, want);
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string other = keys[i];
            for (char &c : other)
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                                  : std::toupper(c));
            EXPECT_EQ(lookup(other), static_cast<int32_t>(i)) << "the key in the other letter case";
            std::string absent = keys[i];
            // No byte of the alphabet is 0x01, so this key differs from the stored ones in its
            // last byte alone. A search that left out the tail after the whole words could still
            // find it.
            absent[static_cast<size_t>(k) - 1] = '\x01';
            EXPECT_EQ(lookup(absent), -1);
        }
    }
}

// A removal right after a lookup of the same key starts from the way the
// lookup found; whatever changed the index in between must send it down
// again: inserts that split the key's page, removals that shift or merge
// it. The tree must then hold exactly the keys left, each at its record.
TEST_F(BTreeTest, RemovalAfterALookupFollowsWhatChangedInBetween) {
    struct Case {
        const char *what;
        std::vector<std::string> add, drop;
        const char *lookedup;
    };
    const Case cases[] = {
        {"nothing in between", {}, {}, "key30"},
        {"the key looked up in another letter case", {}, {}, "KEY30"},
        {"inserts that split its page",
         {"key30a", "key30b", "key30c", "key30d", "key30e", "key30f", "key30g", "key30h", "key30i"},
         {},
         "key30"},
        {"the removal of the key before it", {}, {"key29"}, "key30"},
        {"removals that merge its page",
         {},
         {"key25", "key26", "key27", "key28", "key29", "key31", "key32", "key33"},
         "key30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        std::map<std::string, int32_t> want;
        // Ascending insertion leaves nine keys in a leaf each time it splits, with key09, key19,
        // key29, key39 and key49 in the root. So key30 is the first key of the leaf [30-38], and
        // key29, just before it, is a root key whose removal takes key30 as its successor.
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(insert(numbered(i), 60 * i));
            want[numbered(i)] = 60 * i;
        }
        ASSERT_EQ(lookup(c.lookedup), 60 * 30);
        for (const std::string &k : c.add) {
            // From 9060 on, beyond the 60 * 59 = 3540 of the last numbered key, so no two keys
            // share a record and a mixed-up entry shows.
            const int32_t pos = 9000 + static_cast<int32_t>(want.size());
            ASSERT_TRUE(insert(k, pos));
            want[k] = pos;
        }
        // These removals too are given the path found for key30, which leads to another key than
        // the one they remove.
        for (const std::string &k : c.drop) {
            remove(k);
            want.erase(k);
        }
        remove("key30");
        want.erase("key30");
        std::vector<std::pair<std::string, int32_t>> got;
        for (const auto &e : walk().entries) got.emplace_back(e.first.substr(0, e.first.find(' ')), e.second);
        // The map's plain byte order equals the tree's here: the keys hold lower-case letters and
        // digits, and the padding blank sorts below both, as the end of a shorter string does.
        const std::vector<std::pair<std::string, int32_t>> left(want.begin(), want.end());
        EXPECT_EQ(got, left);
        for (const auto &[k, pos] : want) EXPECT_EQ(lookup(k), pos) << k;
    }
}

TEST_F(BTreeTest, RemovingAnInternalKeyTakesItsSuccessor) {
    // One key more than the split needs: the right leaf [10-19] has ten keys and can give up key10
    // without falling below nine, so no borrowing blurs the result.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(insert(numbered(i), 60 * i));
    remove("key09");
    EXPECT_EQ(page(0), std::vector<std::string>{"key10"});
    EXPECT_EQ(le32(s().bytes("t.idx"), 4 * 19), 600);
    EXPECT_EQ(page(1024), range(11, 19));
    EXPECT_EQ(lookup("key09"), -1);
    EXPECT_EQ(lookup("key10"), 600);
    EXPECT_EQ(walk().entries.size(), 19u);
}

// Three leaves under the root: [00-08] key09 [10,10a,11-18] key19 [20-28].
TEST_F(BTreeTest, FirstChildBorrowsFromTheRightOthersFromTheLeft) {
    struct Case {
        const char *victim;
        std::vector<std::string> root, first, middle, last;
    };
    std::vector<std::string> middle = range(11, 18);
    middle.insert(middle.begin(), "key10a");
    std::vector<std::string> lastb = range(21, 28);
    lastb.insert(lastb.begin(), "key19");
    const Case cases[] = {
        {"key00", {"key10", "key19"}, range(1, 9), middle, range(20, 28)},
        {"key20",
         {"key09", "key18"},
         range(0, 8),
         {"key10", "key10a", "key11", "key12", "key13", "key14", "key15", "key16", "key17"},
         lastb},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.victim);
        reset();
        for (int i = 0; i <= 28; ++i) ASSERT_TRUE(insert(numbered(i), i));
        // Gives the middle leaf a tenth key, one more than the minimum, so it can lend to either
        // neighbour. Removing key00 leaves eight keys in the first leaf: key09 comes down from the
        // root and key10 goes up in its place.
        ASSERT_TRUE(insert("key10a", 100));
        // When a leaf below the root splits, its left half goes to the new page: [10-18] lies at
        // 1536 while [20-28] stays at 1024. Page offsets therefore do not follow key order.
        ASSERT_EQ(child(0, 1), 1536);
        remove(c.victim);
        EXPECT_EQ(page(0), c.root);
        EXPECT_EQ(page(child(0, 0)), c.first);
        EXPECT_EQ(page(child(0, 1)), c.middle);
        EXPECT_EQ(page(child(0, 2)), c.last);
        EXPECT_EQ(walk().entries.size(), 29u);
        EXPECT_EQ(s().header(0, 3), -1) << "no page freed";
    }
}

// Key length 32: order 13, at least 6 keys per page. A leaf left with 5
// keys and a left sibling of 9 share 7 and 7; with a sibling of 6 the two
// merge into the sibling, which, as the last two children of the root,
// becomes the root.
TEST_F(BTreeTest, UnderfullLeafRedistributesOrMergesAsTheCountsSay) {
    k = 32;
    struct Case {
        std::vector<std::string> extra, left, separator, right;
    };
    const Case cases[] = {
        // 9 + 5: 7 and 7.
        {{"key05a", "key05b", "key05c"},
         {"key00", "key01", "key02", "key03", "key04", "key05", "key05a"},
         {"key05b"},
         {"key05c", "key06", "key07", "key08", "key09", "key10", "key11"}},
        // 10 + 5: the left page gets (10 + 5) / 2 = 7, the right page 8.
        {{"key05a", "key05b", "key05c", "key05d"},
         {"key00", "key01", "key02", "key03", "key04", "key05", "key05a"},
         {"key05b"},
         {"key05c", "key05d", "key06", "key07", "key08", "key09", "key10", "key11"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra.size());
        reset();
        for (int i = 0; i <= 12; ++i) ASSERT_TRUE(insert(numbered(i), i));
        ASSERT_EQ(page(0), std::vector<std::string>{"key06"});
        for (const std::string &extra : c.extra) ASSERT_TRUE(insert(extra, 50));
        remove("key12");
        EXPECT_EQ(page(512), c.left);
        EXPECT_EQ(page(0), c.separator);
        EXPECT_EQ(page(1024), c.right);
    }

    reset();
    for (int i = 0; i <= 12; ++i) ASSERT_TRUE(insert(numbered(i), i));
    // Leaves 6 and 5 keys, which with the separator key06 make 12, exactly what a page of order 13
    // can hold.
    remove("key12");
    std::vector<std::string> all = range(0, 11);
    EXPECT_EQ(page(0), all);
    EXPECT_EQ(child(0, 0), -1);
    const IndexContents c = walk();
    EXPECT_EQ(c.freepages, (std::vector<int32_t>{512, 1024}));
    EXPECT_EQ(c.height, 1);
    // The next split takes the freed pages, last freed first.
    ASSERT_TRUE(insert("key12", 12));
    EXPECT_EQ(s().bytes("t.idx").size(), 1536u);
    EXPECT_EQ(child(0, 0), 512);
    EXPECT_EQ(child(0, 1), 1024);
    EXPECT_EQ(page(512), range(0, 5));
    EXPECT_TRUE(walk().freepages.empty());
}

TEST_F(BTreeTest, RemovingEveryKeyLeavesAnEmptyRootThatIsReused) {
    for (int len : {8, 12, 20, 32}) {
        SCOPED_TRACE(len);
        reset();
        k = len;
        std::vector<int> order(1500);
        for (int i = 0; i < 1500; ++i) order[static_cast<size_t>(i)] = i;
        std::mt19937 rng(static_cast<unsigned>(len));
        std::shuffle(order.begin(), order.end(), rng);
        // 10007 is prime, so i * 7919 % 10007 differs for every i below it and no insertion meets
        // a duplicate. The longest text is six characters and fits the shortest key length.
        for (int i : order) ASSERT_TRUE(insert("k" + std::to_string(i * 7919 % 10007), i));
        // Order 32, the largest here, holds at most 31 + 32 * 31 = 1023 keys in two levels, so
        // 1500 keys need a third.
        EXPECT_GE(walk().height, 3);
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) remove("k" + std::to_string(i * 7919 % 10007));
        const size_t length = s().bytes("t.idx").size();
        const IndexContents c = walk();
        EXPECT_TRUE(c.entries.empty());
        // The file does not shrink: its pages but the root at offset 0 wait in the free list, and
        // the insertion below goes into that root.
        EXPECT_EQ(c.freepages.size(), length / 512 - 1);
        EXPECT_EQ(le16(s().bytes("t.idx"), 510), 0);
        EXPECT_EQ(lookup("k0"), -1);
        ASSERT_TRUE(insert("again", 5));
        EXPECT_EQ(s().bytes("t.idx").size(), length);
        EXPECT_EQ(page(0), std::vector<std::string>{"again"});
        EXPECT_EQ(lookup("AGAIN"), 5);
    }
}

}  // namespace
