// Several counters on one database, each a backend of its own on its own
// connection: units, keyed records, chains and links, the rule for two
// counters writing one record, and many counters creating at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files_backend.h"
#include "files_schema.h"
#include "pg_backend.h"
#include "pg_cluster.h"
#include "pg_connection.h"
#include "temp_dir.h"

namespace {

using vnl::files::Chain;
using vnl::files::FieldKind;
using vnl::files::IndexFile;
using vnl::files::Position;
using vnl::files::RecordFile;
using vnl::files::Schema;
using vnl::files::SchemaFile;

// shelf (keyed by an 8-byte name) holds boxes: box is declared on { shelf }.
//   shelf: next 0, prev 4, name 8, boxfirst 16, boxlast 20, label 24 (10), count 34 (int 3: 2 bytes)
//   box:   next 0, prev 4, shelfptr 8, shelfnext 12, shelfprev 16, note 20 (6), qty 26 (2 bytes)
constexpr int kShelfSize = 36, kBoxSize = 28, kBoxMisc = 0, kShelfMisc = 12;

std::string schema() {
    SchemaFile box{"box", kBoxSize, kBoxMisc, 0, "", 0, 0, {}, {{"shelf", 8}}, {}};
    box.fields = {{"note", FieldKind::text, 6, 0, 20, 6}, {"qty", FieldKind::integer, 3, 0, 26, 2}};
    SchemaFile shelf{"shelf", kShelfSize, kShelfMisc, 0, "name", 8, 8, {}, {}, {{"box", 16}}};
    shelf.fields = {{"label", FieldKind::text, 10, 0, 24, 10}, {"count", FieldKind::integer, 3, 0, 34, 2}};
    return vnl::files::schematext(Schema{{box, shelf}});
}

const char *kPrints = "vnl data layout 1\nbox 00000000000000b0\nshelf 000000000000005e\n";

std::vector<std::string> shown;  // what the clerks were shown, in order
// A session holding a lock, ended by the first message shown (the clerk's key).
std::unique_ptr<vnl::pgsql::Connection> holder;
void record(const char *message) {
    shown.push_back(message);
    holder.reset();
}

int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
int16_t le16(const uint8_t *p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}
void set16(uint8_t *p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct Counter {
    std::unique_ptr<vnl::files::Backend> b;
    int box = -1, shelf = -1, shelfidx = -1, misc = -1;

    explicit Counter(const std::string &conninfo)
        : b(vnl::pgsql::makebackend(conninfo, schema(), kPrints, record)) {
        b->start();
        box = b->open("box.dat");
        shelf = b->open("shelf.dat");
        shelfidx = b->open("shelf.idx");
        misc = b->openmisc(O_RDWR, 0);
        b->commit();
    }
    RecordFile shelves() const { return {shelf, kShelfSize, kShelfMisc}; }
    RecordFile boxes() const { return {box, kBoxSize, kBoxMisc}; }
    IndexFile index() const { return {shelfidx, 8}; }
    Chain chain() const { return {boxes(), 8, shelf, kShelfSize, 16}; }

    std::vector<uint8_t> blankshelf(const char *name, const char *label) const {
        std::vector<uint8_t> r(kShelfSize, 0xFF);
        std::memset(r.data() + 8, ' ', 8);
        std::memcpy(r.data() + 8, name, std::strlen(name));
        std::memset(r.data() + 24, ' ', 10);
        std::memcpy(r.data() + 24, label, std::strlen(label));
        set16(r.data() + 34, 0);
        return r;
    }
    Position addshelf(const char *name, const char *label) {
        std::vector<uint8_t> r = blankshelf(name, label);
        const Position at = b->reserve(shelves(), index());
        EXPECT_TRUE(
            b->insertkeyed(shelves(), index(), reinterpret_cast<const char *>(r.data() + 8), at, r.data()));
        return at;
    }
    std::vector<uint8_t> blankbox(const char *note) const {
        std::vector<uint8_t> r(kBoxSize, 0xFF);
        std::memset(r.data() + 20, ' ', 6);
        std::memcpy(r.data() + 20, note, std::strlen(note));
        set16(r.data() + 26, 1);
        return r;
    }
    std::vector<uint8_t> read(int handle, Position pos, int size) {
        std::vector<uint8_t> r(static_cast<size_t>(size));
        b->read(handle, pos, r.data(), size);
        return r;
    }
    Position find(const char *name, std::vector<uint8_t> &r) {
        char key[8];
        std::memset(key, ' ', 8);
        std::memcpy(key, name, std::strlen(name));
        r.assign(kShelfSize, 0);
        return b->find(shelves(), index(), key, r.data());
    }
};

// The boxes along the file's chain and along the shelf's chain, each checked
// for its back links; the notes in chain order.
std::vector<std::string> filechain(Counter &c) {
    const auto header = c.read(c.misc, kBoxMisc, 12);
    std::vector<std::string> notes;
    Position prev = -1;
    for (Position at = le32(header.data() + 4); at != -1 && notes.size() < 10000;) {
        const auto r = c.read(c.box, at, kBoxSize);
        EXPECT_EQ(le32(r.data() + 4), prev) << "prev of " << at;
        notes.emplace_back(reinterpret_cast<const char *>(r.data() + 20), 6);
        prev = at;
        at = le32(r.data());
    }
    EXPECT_EQ(le32(header.data() + 8), prev) << "the header's last record";
    return notes;
}

std::vector<std::string> shelfchain(Counter &c, Position shelf) {
    const auto s = c.read(c.shelf, shelf, kShelfSize);
    std::vector<std::string> notes;
    Position prev = -1;
    for (Position at = le32(s.data() + 16); at != -1 && notes.size() < 10000;) {
        const auto r = c.read(c.box, at, kBoxSize);
        EXPECT_EQ(le32(r.data() + 8), shelf) << "shelfptr of " << at;
        EXPECT_EQ(le32(r.data() + 16), prev) << "shelfprev of " << at;
        notes.emplace_back(reinterpret_cast<const char *>(r.data() + 20), 6);
        prev = at;
        at = le32(r.data() + 12);
    }
    EXPECT_EQ(le32(s.data() + 20), prev) << "the shelf's last box";
    return notes;
}

class PgBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vnl::test::pgServerInstalled())
            GTEST_SKIP() << "the PostgreSQL server programs are not installed";
        db = std::make_unique<vnl::test::PgDatabase>();
        shown.clear();
    }
    std::unique_ptr<vnl::test::PgDatabase> db;
};

TEST_F(PgBackend, AUnitIsSeenByOtherCountersOnlyOnceItsKeyWaitCame) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    std::vector<uint8_t> r;
    const Position at = a.addshelf("Oak", "top");
    EXPECT_EQ(a.find("OAK", r), at);  // the unit sees its own change
    EXPECT_EQ(b.find("oak", r), -1);
    a.b->keywait();
    b.b->keywait();
    ASSERT_EQ(b.find("oak", r), at);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.data() + 8), 8), "Oak     ");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.data() + 24), 10), "top       ");
    // Dropped changes reach nobody.
    a.addshelf("Elm", "");
    a.b->discard();
    a.b->keywait();
    EXPECT_EQ(b.find("elm", r), -1);
    EXPECT_EQ(a.find("elm", r), -1);
    // A key is taken once, in any letter case, by any counter.
    std::vector<uint8_t> dup = b.blankshelf("OAK", "");
    const Position again = b.b->reserve(b.shelves(), b.index());
    EXPECT_FALSE(b.b->insertkeyed(b.shelves(), b.index(), reinterpret_cast<const char *>(dup.data() + 8),
                                  again, dup.data()));
}

// A unit reads as one moment left the data: a unit another counter
// commits meanwhile is seen whole from the reader's next unit, never half of
// it within one.
TEST_F(PgBackend, AUnitNeverReadsHalfOfAnotherCountersUnit) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    const Position oak = a.addshelf("Oak", "one"), elm = a.addshelf("Elm", "one");
    a.b->keywait();
    std::vector<uint8_t> ro, re;
    ASSERT_EQ(b.find("oak", ro), oak);
    // a moves both shelves on, in one unit, while b's unit runs.
    for (Position at : {oak, elm}) {
        std::vector<uint8_t> r = a.read(a.shelf, at, kShelfSize);
        std::memcpy(r.data() + 24, "two       ", 10);
        a.b->write(a.shelf, at, r.data(), kShelfSize);
    }
    a.b->keywait();
    const auto label = [](const std::vector<uint8_t> &r) {
        return std::string(reinterpret_cast<const char *>(r.data() + 24), 3);
    };
    ASSERT_EQ(b.find("elm", re), elm);
    EXPECT_EQ(label(ro) + " " + label(re), "one one");
    EXPECT_EQ(label(b.read(b.shelf, elm, kShelfSize)), "one");
    b.b->keywait();
    ASSERT_EQ(b.find("oak", ro), oak);
    ASSERT_EQ(b.find("elm", re), elm);
    EXPECT_EQ(label(ro) + " " + label(re), "two two");
    // b's own unit, begun on the old labels, still stores its change of
    // another field, and leaves a's labels as a stored them.
    set16(ro.data() + 34, 5);
    b.b->write(b.shelf, oak, ro.data(), kShelfSize);
    b.b->keywait();
    EXPECT_TRUE(shown.empty());
    a.b->keywait();
    const std::vector<uint8_t> now = a.read(a.shelf, oak, kShelfSize);
    EXPECT_EQ(label(now), "two");
    EXPECT_EQ(le16(now.data() + 34), 5);
}

TEST_F(PgBackend, FieldsChangedAtTwoCountersAreBothKeptAndAStaleChangeIsRefused) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    const Position at = a.addshelf("Oak", "top");
    a.b->keywait();
    std::vector<uint8_t> ra, rb;
    ASSERT_EQ(a.find("oak", ra), at);
    ASSERT_EQ(b.find("oak", rb), at);
    // The clerks type: one the label, the other the count.
    std::memcpy(ra.data() + 24, "middle    ", 10);
    a.b->write(a.shelf, at, ra.data(), kShelfSize);
    a.b->keywait();
    set16(rb.data() + 34, 7);
    b.b->write(b.shelf, at, rb.data(), kShelfSize);
    b.b->keywait();
    EXPECT_TRUE(shown.empty());
    Counter c(db->clerkConninfo());
    std::vector<uint8_t> now;
    ASSERT_EQ(c.find("oak", now), at);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(now.data() + 24), 10), "middle    ");
    EXPECT_EQ(le16(now.data() + 34), 7);
    // b still shows "top": its change of the label is refused, and its
    // record now holds what the other counter stored.
    std::memcpy(rb.data() + 24, "bottom    ", 10);
    b.b->write(b.shelf, at, rb.data(), kShelfSize);
    b.b->keywait();
    ASSERT_EQ(shown, std::vector<std::string>{"This record was changed at another counter"});
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rb.data() + 24), 10), "middle    ");
    c.b->keywait();
    ASSERT_EQ(c.find("oak", now), at);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(now.data() + 24), 10), "middle    ");
    // From the refreshed record its change goes through.
    std::memcpy(rb.data() + 24, "bottom    ", 10);
    b.b->write(b.shelf, at, rb.data(), kShelfSize);
    b.b->keywait();
    EXPECT_EQ(shown.size(), 1u);
    c.b->keywait();
    ASSERT_EQ(c.find("oak", now), at);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(now.data() + 24), 10), "bottom    ");
}

TEST_F(PgBackend, AWriteIntoARecordDeletedAtAnotherCounterIsRefused) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    const Position at = a.addshelf("Oak", "top");
    a.b->keywait();
    std::vector<uint8_t> ra, rb;
    ASSERT_EQ(a.find("oak", ra), at);
    ASSERT_EQ(b.find("oak", rb), at);
    a.b->removekeyed(a.shelves(), a.index(), at, ra.data(), reinterpret_cast<const char *>(ra.data() + 8));
    a.b->keywait();
    std::memcpy(rb.data() + 24, "gone?     ", 10);
    b.b->write(b.shelf, at, rb.data(), kShelfSize);
    b.b->keywait();
    EXPECT_EQ(shown, std::vector<std::string>{"This record was deleted at another counter"});
    EXPECT_EQ(b.find("oak", rb), -1);
    // The key is free again, and the new record gets a new position.
    const Position next = b.addshelf("Oak", "new");
    b.b->keywait();
    EXPECT_NE(next, at);
}

TEST_F(PgBackend, ChainsAndLinksFollowTheRowsAsTheyAreNotAsACounterLastSawThem) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    const Position shelf = a.addshelf("Oak", "");
    a.b->keywait();
    std::vector<uint8_t> pa = a.read(a.shelf, shelf, kShelfSize), pb = b.read(b.shelf, shelf, kShelfSize);
    // Each counter adds a box and links it under the shelf it read before
    // the other's change.
    for (auto [c, parent, note] : {std::tuple{&a, &pa, "a1"}, std::tuple{&b, &pb, "b1"}}) {
        std::vector<uint8_t> box = c->blankbox(note);
        const Position at = c->b->create(c->boxes(), box.data());
        c->b->link(c->chain(), at, box.data() + 8, shelf, parent->data() + 16);
        c->b->write(c->box, at, box.data(), kBoxSize);
        c->b->keywait();
    }
    EXPECT_EQ(filechain(a), (std::vector<std::string>{"a1    ", "b1    "}));
    EXPECT_EQ(shelfchain(a, shelf), (std::vector<std::string>{"a1    ", "b1    "}));
    // The list editor of b inserts before b1, after a1 as it saw it; a
    // meanwhile inserted after a1 too: both are there, in a sound chain.
    const Position a1 = le32(b.read(b.shelf, shelf, kShelfSize).data() + 16);
    for (auto [c, parent, note] : {std::tuple{&a, &pa, "a2"}, std::tuple{&b, &pb, "b2"}}) {
        std::vector<uint8_t> box = c->blankbox(note);
        const Position b1 = le32(c->read(c->box, a1, kBoxSize).data() + 12);
        c->b->insertchild(c->chain(), shelf, parent->data(), box.data(), a1, b1);
        c->b->keywait();
    }
    EXPECT_EQ(shelfchain(a, shelf), (std::vector<std::string>{"a1    ", "b2    ", "a2    ", "b1    "}));
    EXPECT_EQ(filechain(b), (std::vector<std::string>{"a1    ", "b1    ", "a2    ", "b2    "}));
    // Unlinked and removed at one counter: the other's walk stays sound.
    std::vector<uint8_t> first = a.read(a.box, a1, kBoxSize);
    std::vector<uint8_t> parent = a.read(a.shelf, shelf, kShelfSize);
    a.b->unlink(a.chain(), a1, first.data() + 8, shelf, parent.data() + 16);
    a.b->remove(a.boxes(), a1, first.data());
    a.b->keywait();
    b.b->keywait();  // b's next unit reads what a stored
    EXPECT_EQ(shelfchain(b, shelf), (std::vector<std::string>{"b2    ", "a2    ", "b1    "}));
    EXPECT_EQ(filechain(b), (std::vector<std::string>{"b1    ", "a2    ", "b2    "}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(PgBackend, ManyCountersCreatingAndLinkingAtOnceLeaveSoundChains) {
    Counter setup(db->ownerConninfo());
    const Position shelf = setup.addshelf("Oak", "");
    setup.b->keywait();
    constexpr int kCounters = 6, kEach = 20;
    std::vector<std::thread> counters;
    for (int n = 0; n < kCounters; ++n)
        counters.emplace_back([&, n] {
            Counter c(db->clerkConninfo());
            for (int i = 0; i < kEach; ++i) {
                std::vector<uint8_t> parent = c.read(c.shelf, shelf, kShelfSize);
                std::vector<uint8_t> box = c.blankbox((std::to_string(n) + "-" + std::to_string(i)).c_str());
                const Position at = c.b->create(c.boxes(), box.data());
                c.b->link(c.chain(), at, box.data() + 8, shelf, parent.data() + 16);
                c.b->keywait();
            }
        });
    for (auto &t : counters) t.join();
    Counter check(db->clerkConninfo());
    const auto inchain = filechain(check), undershelf = shelfchain(check, shelf);
    EXPECT_EQ(inchain.size(), static_cast<size_t>(kCounters * kEach));
    EXPECT_EQ(undershelf.size(), static_cast<size_t>(kCounters * kEach));
    // Each counter's boxes in the order it made them.
    for (int n = 0; n < kCounters; ++n) {
        int expect = 0;
        for (const std::string &note : undershelf)
            if (note.rfind(std::to_string(n) + "-", 0) == 0) {
                EXPECT_EQ(note.substr(0, note.find(' ')), std::to_string(n) + "-" + std::to_string(expect));
                ++expect;
            }
        EXPECT_EQ(expect, kEach);
    }
    EXPECT_TRUE(shown.empty());
}

// What a key wait costs in round trips to the server, whatever the size of
// the tables: a keyed lookup, a screen of twelve children of a parent, the
// next screen, and storing a changed record are one round trip each.
TEST_F(PgBackend, AScreenALookupAndAWriteAreOneRoundTripEach) {
    Counter setup(db->ownerConninfo());
    const Position shelf = setup.addshelf("Oak", "");
    for (int i = 0; i < 200; ++i) setup.addshelf(("s" + std::to_string(i)).c_str(), "");
    setup.b->keywait();
    std::vector<uint8_t> parent = setup.read(setup.shelf, shelf, kShelfSize);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> box = setup.blankbox(("b" + std::to_string(i)).c_str());
        const Position at = setup.b->create(setup.boxes(), box.data());
        setup.b->link(setup.chain(), at, box.data() + 8, shelf, parent.data() + 16);
        setup.b->keywait();
    }
    Counter c(db->clerkConninfo());
    auto cost = [&](auto &&unit) {
        const uint64_t before = vnl::pgsql::roundtrips(*c.b);
        unit();
        c.b->keywait();
        return vnl::pgsql::roundtrips(*c.b) - before;
    };
    std::vector<uint8_t> r;
    EXPECT_EQ(cost([&] { EXPECT_GE(c.find("s150", r), 0); }), 1u);
    Position first = -1, thirteenth = -1;
    EXPECT_EQ(cost([&] {
                  ASSERT_EQ(c.find("oak", r), shelf);
                  Position at = le32(r.data() + 16);
                  first = at;
                  for (int i = 0; i < 12 && at != -1; ++i) at = le32(c.read(c.box, at, kBoxSize).data() + 12);
                  thirteenth = at;
              }),
              2u);  // the lookup of the parent, then its first twelve children
    ASSERT_NE(thirteenth, -1);
    EXPECT_EQ(cost([&] {
                  Position at = thirteenth;
                  for (int i = 0; i < 12 && at != -1; ++i) at = le32(c.read(c.box, at, kBoxSize).data() + 12);
              }),
              1u);
    EXPECT_EQ(cost([&] {
                  std::vector<uint8_t> box = c.read(c.box, first, kBoxSize);
                  set16(box.data() + 26, 9);
                  c.b->write(c.box, first, box.data(), kBoxSize);
              }),
              2u);  // the read, then the write at the key wait
    EXPECT_EQ(le16(setup.read(setup.box, first, kBoxSize).data() + 26), 9);
}

// The shelves along the file's chain, each checked for its back link; their
// positions in chain order.
std::vector<Position> shelfpositions(Counter &c) {
    const auto header = c.read(c.misc, kShelfMisc, 16);
    std::vector<Position> out;
    Position prev = -1;
    for (Position at = le32(header.data() + 4); at != -1 && out.size() < 10000;) {
        const auto r = c.read(c.shelf, at, kShelfSize);
        EXPECT_EQ(le32(r.data() + 4), prev) << "prev of " << at;
        out.push_back(at);
        prev = at;
        at = le32(r.data());
    }
    EXPECT_EQ(le32(header.data() + 8), prev) << "the header's last record";
    return out;
}

// A keyed insert (the prompt's reservation, the key's check, the key wait)
// is two round trips once the program holds spare positions; the new
// record's prev is the chain's last as the server has it when the key is
// checked, even when another counter appended after the reservation.
TEST_F(PgBackend, AKeyedInsertIsTwoRoundTripsAndFollowsTheChainsLastAtItsKey) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    auto cost = [&](Counter &c, const char *name) {
        const uint64_t before = vnl::pgsql::roundtrips(*c.b);
        c.addshelf(name, "");
        c.b->keywait();
        return vnl::pgsql::roundtrips(*c.b) - before;
    };
    EXPECT_LE(cost(a, "first"), 3u);  // the program's first block of positions
    for (int i = 0; i < 40; ++i) EXPECT_EQ(cost(a, ("a" + std::to_string(i)).c_str()), 2u) << i;
    std::vector<uint8_t> r = a.blankshelf("late", "");
    const Position at = a.b->reserve(a.shelves(), a.index());
    const Position theirs = b.addshelf("between", "");
    b.b->keywait();
    ASSERT_TRUE(
        a.b->insertkeyed(a.shelves(), a.index(), reinterpret_cast<const char *>(r.data() + 8), at, r.data()));
    EXPECT_EQ(le32(r.data() + 4), theirs);
    EXPECT_EQ(le32(r.data()), -1);
    a.b->keywait();
    const std::vector<Position> chain = shelfpositions(b);
    ASSERT_EQ(chain.size(), 43u);
    EXPECT_EQ(chain[41], theirs);
    EXPECT_EQ(chain[42], at);
    EXPECT_TRUE(shown.empty());
}

// A walk along the file's chain within one unit reads ahead further at each
// read: 200 records cost a handful of round trips, and every record reads
// as stored, its links included.
TEST_F(PgBackend, AWalkInOneUnitReadsFurtherAheadAtEachRead) {
    Counter a(db->ownerConninfo());
    std::vector<Position> made;
    for (int i = 0; i < 200; ++i) made.push_back(a.addshelf(("w" + std::to_string(i)).c_str(), ""));
    a.b->keywait();
    Counter c(db->clerkConninfo());
    const uint64_t before = vnl::pgsql::roundtrips(*c.b);
    EXPECT_EQ(shelfpositions(c), made);
    const uint64_t walk = vnl::pgsql::roundtrips(*c.b) - before;
    EXPECT_LE(walk, 8u);  // the header, then windows of 4, 8, 16, ... records
    c.b->keywait();
    // The next unit starts small again: one step is one round trip.
    const uint64_t step = vnl::pgsql::roundtrips(*c.b);
    EXPECT_EQ(le32(c.read(c.shelf, made[100], kShelfSize).data()), made[101]);
    EXPECT_EQ(vnl::pgsql::roundtrips(*c.b) - step, 1u);
}

// Counters inserting keyed records at once, some of each unit dropped, some
// reservations given back and some keys refused: every position is handed
// out once (a stored record never shares one), and the file's chain holds
// every stored record once, in sound order.
TEST_F(PgBackend, PositionsAreHandedOutOnceAcrossCountersReservationsAndDroppedUnits) {
    Counter setup(db->ownerConninfo());
    const Position taken = setup.addshelf("taken", "");
    setup.b->keywait();
    constexpr int kCounters = 4, kEach = 25;
    std::vector<std::vector<Position>> handed(kCounters + 1);
    handed[kCounters].push_back(taken);
    std::vector<std::thread> counters;
    for (int n = 0; n < kCounters; ++n)
        counters.emplace_back([&, n] {
            Counter c(db->clerkConninfo());
            for (int i = 0; i < kEach; ++i) {
                const std::string name = std::to_string(n) + "-" + std::to_string(i);
                std::vector<uint8_t> r = c.blankshelf(name.c_str(), "");
                const Position at = c.b->reserve(c.shelves(), c.index());
                handed[static_cast<size_t>(n)].push_back(at);
                if (i % 7 == 3) {  // the clerk left the prompt
                    c.b->release(c.shelves(), at);
                    continue;
                }
                if (i % 5 == 1) {  // a key stored already, then a new one
                    std::vector<uint8_t> dup = c.blankshelf("TAKEN", "");
                    c.b->keywait();
                    EXPECT_FALSE(c.b->insertkeyed(c.shelves(), c.index(),
                                                  reinterpret_cast<const char *>(dup.data() + 8), at,
                                                  dup.data()));
                }
                if (!c.b->insertkeyed(c.shelves(), c.index(), reinterpret_cast<const char *>(r.data() + 8),
                                      at, r.data()))
                    ADD_FAILURE() << name << " refused";
                if (i % 6 == 5)
                    c.b->discard();
                else
                    c.b->keywait();
            }
        });
    for (auto &t : counters) t.join();
    std::set<Position> all;
    size_t count = 0;
    for (const auto &mine : handed) {
        all.insert(mine.begin(), mine.end());
        count += mine.size();
    }
    EXPECT_EQ(all.size(), count) << "a position was handed out twice";
    Counter check(db->clerkConninfo());
    const std::vector<Position> chain = shelfpositions(check);
    std::set<Position> stored(chain.begin(), chain.end());
    EXPECT_EQ(stored.size(), chain.size());
    for (Position at : chain) EXPECT_TRUE(all.count(at)) << at;
    EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT count(*) FROM shelf"),
              std::to_string(chain.size()));
    int expect = 0;
    for (int i = 0; i < kEach; ++i)
        if (i % 7 != 3 && i % 6 != 5) ++expect;
    EXPECT_EQ(chain.size(), static_cast<size_t>(expect * kCounters + 1));
}

// A list editor inserts after a sibling another counter has deleted since
// the screen was drawn, then walks on from a link to it: the record is
// appended to the parent's children, the chain stays whole, and the
// deleted sibling reads as a record outside every chain (no read error).
TEST_F(PgBackend, AnInsertAfterASiblingDeletedAtAnotherCounterAppends) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    const Position shelf = a.addshelf("Oak", "");
    a.b->keywait();
    std::vector<uint8_t> parent = a.read(a.shelf, shelf, kShelfSize);
    std::vector<Position> boxes;
    for (const char *note : {"x", "y"}) {
        std::vector<uint8_t> box = a.blankbox(note);
        boxes.push_back(a.b->create(a.boxes(), box.data()));
        a.b->link(a.chain(), boxes.back(), box.data() + 8, shelf, parent.data() + 16);
        a.b->keywait();
    }
    // b's screen shows x and y.
    std::vector<uint8_t> pb = b.read(b.shelf, shelf, kShelfSize);
    b.b->keywait();
    // a deletes x.
    std::vector<uint8_t> x = a.read(a.box, boxes[0], kBoxSize);
    parent = a.read(a.shelf, shelf, kShelfSize);
    a.b->unlink(a.chain(), boxes[0], x.data() + 8, shelf, parent.data() + 16);
    a.b->remove(a.boxes(), boxes[0], x.data());
    a.b->keywait();
    // b inserts after x, which it still shows, and reads x again.
    std::vector<uint8_t> box = b.blankbox("new");
    b.b->insertchild(b.chain(), shelf, pb.data(), box.data(), boxes[0], boxes[1]);
    b.b->keywait();
    EXPECT_EQ(shelfchain(b, shelf), (std::vector<std::string>{"y     ", "new   "}));
    const std::vector<uint8_t> gone = b.read(b.box, boxes[0], kBoxSize);
    EXPECT_EQ(le32(gone.data() + 12), -1);  // its shelfnext: a walk ends there
    EXPECT_TRUE(shown.empty());
}

// The list editor deletes a row and reads its neighbours in the same unit:
// they read as the unlink left them, before the unit is stored and after.
TEST_F(PgBackend, TheSiblingsOfAChildUnlinkedInAUnitReadRelinkedInIt) {
    Counter a(db->ownerConninfo());
    const Position shelf = a.addshelf("Oak", "");
    a.b->keywait();
    std::vector<uint8_t> parent = a.read(a.shelf, shelf, kShelfSize);
    std::vector<Position> boxes;
    for (const char *note : {"x", "y", "z"}) {
        std::vector<uint8_t> box = a.blankbox(note);
        boxes.push_back(a.b->create(a.boxes(), box.data()));
        a.b->link(a.chain(), boxes.back(), box.data() + 8, shelf, parent.data() + 16);
        a.b->write(a.box, boxes.back(), box.data(), kBoxSize);
        a.b->write(a.shelf, shelf, parent.data(), kShelfSize);
        a.b->keywait();
    }
    struct Case {
        const char *removed;
        size_t at;
        std::vector<std::string> left;
    };
    for (const Case &c : {Case{"y, between two", 1, {"x     ", "z     "}}, Case{"z, the last", 2, {"x     "}},
                          Case{"x, the first and only", 0, {}}}) {
        SCOPED_TRACE(c.removed);
        std::vector<uint8_t> box = a.read(a.box, boxes[c.at], kBoxSize);
        parent = a.read(a.shelf, shelf, kShelfSize);
        a.b->unlink(a.chain(), boxes[c.at], box.data() + 8, shelf, parent.data() + 16);
        a.b->remove(a.boxes(), boxes[c.at], box.data());
        a.b->write(a.shelf, shelf, parent.data(), kShelfSize);
        EXPECT_EQ(shelfchain(a, shelf), c.left) << "in the unit";
        a.b->keywait();
        EXPECT_EQ(shelfchain(a, shelf), c.left) << "stored";
    }
    EXPECT_TRUE(shown.empty());
}

// A record written twice before a key wait is one change from what was read.
TEST_F(PgBackend, TwoWritesOfOneRecordInAUnitAreOneChange) {
    Counter a(db->ownerConninfo());
    const Position at = a.addshelf("Oak", "top");
    a.b->keywait();
    std::vector<uint8_t> r;
    ASSERT_EQ(a.find("oak", r), at);
    std::memcpy(r.data() + 24, "first     ", 10);
    a.b->write(a.shelf, at, r.data(), kShelfSize);
    std::memcpy(r.data() + 24, "second    ", 10);
    set16(r.data() + 34, 3);
    a.b->write(a.shelf, at, r.data(), kShelfSize);
    a.b->keywait();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT label || ' ' || count FROM shelf"), "second 3");
}

// Two counters typed the same new key, each before the other's key wait:
// the later one is told, its record is not stored, the rest of its unit is.
TEST_F(PgBackend, AKeyTakenAtAnotherCounterMeanwhileIsNotStoredTwice) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    a.addshelf("Oak", "from a");
    b.addshelf("oak", "from b");
    const Position other = b.addshelf("Elm", "");
    a.b->keywait();
    b.b->keywait();
    EXPECT_EQ(shown,
              std::vector<std::string>{"This key was taken at another counter; the record was not stored"});
    EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT label FROM shelf WHERE name = 'Oak'"),
              "from a");
    EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT count(*) FROM shelf"), "2");
    std::vector<uint8_t> r;
    EXPECT_EQ(a.find("elm", r), other);
    EXPECT_TRUE(filechain(a).empty());  // no box was made
}

// A row another session keeps locked: after the lock timeout the clerk is
// told what waits, and the next key tries again; the unit is kept.
TEST_F(PgBackend, ALockWaitEndsWithAMessageAndTheUnitIsKept) {
    Counter a(db->ownerConninfo());
    const Position at = a.addshelf("Oak", "top");
    a.b->keywait();
    holder = std::make_unique<vnl::pgsql::Connection>(db->ownerConninfo());
    ASSERT_TRUE(holder->simple("BEGIN"));
    ASSERT_TRUE(holder->run("SELECT 1 FROM shelf FOR UPDATE").ok());
    std::vector<uint8_t> r;
    ASSERT_EQ(a.find("oak", r), at);
    std::memcpy(r.data() + 24, "kept      ", 10);
    a.b->write(a.shelf, at, r.data(), kShelfSize);
    a.b->keywait();
    EXPECT_EQ(shown, std::vector<std::string>{
                         "A record of shelf is locked by another session: any key tries again"});
    EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT label FROM shelf"), "kept");
}

// The log of committed units (VNL_UNIT_LOG): every row a unit changed with
// the version the server gave it, so that the highest logged version of each
// row is the one the table holds; a refused write is logged as refused.
TEST_F(PgBackend, TheUnitLogHoldsEveryRowACommittedUnitChanged) {
    vnl::test::TempDir dir;
    const std::string log = (dir.path() / "units.log").string();
    setenv("VNL_UNIT_LOG", log.c_str(), 1);
    {
        Counter a(db->ownerConninfo()), b(db->clerkConninfo());
        const Position shelf = a.addshelf("Oak", "top");
        a.b->keywait();
        std::vector<uint8_t> pa = a.read(a.shelf, shelf, kShelfSize), pb = b.read(b.shelf, shelf, kShelfSize);
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> box = a.blankbox(("b" + std::to_string(i)).c_str());
            const Position at = a.b->create(a.boxes(), box.data());
            a.b->link(a.chain(), at, box.data() + 8, shelf, pa.data() + 16);
            a.b->keywait();
        }
        std::memcpy(pa.data() + 24, "a         ", 10);
        a.b->write(a.shelf, shelf, pa.data(), kShelfSize);
        a.b->keywait();
        std::memcpy(pb.data() + 24, "b         ", 10);  // b still has "top": refused
        b.b->write(b.shelf, shelf, pb.data(), kShelfSize);
        b.b->keywait();
    }
    unsetenv("VNL_UNIT_LOG");
    std::ifstream in(log);
    std::map<std::pair<std::string, std::string>, long> highest;
    int units = 0, ends = 0, refused = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string kind, file, pos;
        long version = 0;
        w >> kind;
        if (kind == "unit") ++units;
        if (kind == "end") ++ends;
        if (kind == "refused") ++refused;
        if (kind == "put" || kind == "del") {
            w >> file >> pos >> version;
            long &h = highest[{file, pos}];
            EXPECT_GT(version, kind == "put" ? h : h - 1) << line;
            h = version;
        }
    }
    EXPECT_EQ(units, ends);
    EXPECT_EQ(units, 6);  // the shelf, three boxes, a's write, b's (refused) write
    EXPECT_EQ(refused, 1);
    ASSERT_EQ(highest.size(), 4u);
    for (const auto &[row, version] : highest)
        EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT vnl_version FROM \"" + row.first +
                                                              "\" WHERE vnl_pos = " + row.second),
                  std::to_string(version))
            << row.first << " " << row.second;
}

// A read of a position that holds no record stops with the files' own
// message: past the last record handed out, or off the records' boundaries.
TEST_F(PgBackend, AReadOfNoRecordStopsAsOnTheFiles) {
    Counter a(db->ownerConninfo());
    const Position shelf = a.addshelf("Oak", "top");
    a.b->keywait();
    const struct {
        Position pos;
        const char *message;
    } cases[] = {
        {shelf + kShelfSize, "No record at position 36 in shelf.dat"},
        {shelf + 40 * kShelfSize, "No record at position 1440 in shelf.dat"},
        {shelf + 5,
         "Damaged data file shelf.dat: position 5 is not on a record boundary \\(36-byte records\\)"},
    };
    // The message goes to standard output, as the program's last line. Each
    // read is a counter of its own: a child sharing a's connection would
    // leave the server's side of it out of step with a's.
    const auto readat = [&](Position pos) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Counter reader(db->ownerConninfo());
        reader.read(reader.shelf, pos, kShelfSize);
    };
    for (const auto &c : cases) EXPECT_EXIT(readat(c.pos), ::testing::ExitedWithCode(1), c.message) << c.pos;
    // The record itself still reads.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a.read(a.shelf, shelf, kShelfSize).data() + 24), 10),
              "top       ");
}

// A record the program deleted reads, in the unit that deleted it, as the
// program last saw it, and after as a record outside every chain: a copy of a record read units ago can
// still name it once other counters changed the chain around it, and the
// program carries on (its walk ends there) where the files would stop with
// "No record at position". The other counter reads it as it last saw it too;
// the server holds neither.
TEST_F(PgBackend, ARecordTheProgramDeletedNeverStopsItsWalk) {
    Counter a(db->ownerConninfo()), b(db->clerkConninfo());
    const Position oak = a.addshelf("Oak", "top"), elm = a.addshelf("Elm", "low");
    a.b->keywait();
    std::vector<uint8_t> r;
    ASSERT_EQ(b.find("oak", r), oak);
    const auto label = [&](Counter &c, Position at) {
        return std::string(reinterpret_cast<char *>(c.read(c.shelf, at, kShelfSize).data() + 24), 10);
    };
    const auto removeat = [&](Position at) {
        std::vector<uint8_t> gone = a.read(a.shelf, at, kShelfSize);
        a.b->removekeyed(a.shelves(), a.index(), at, gone.data(),
                         reinterpret_cast<const char *>(gone.data() + 8));
    };
    removeat(elm);
    EXPECT_EQ(label(a, elm), "low       ");
    removeat(oak);
    a.b->keywait();
    // Its units stored, the program reads them as records outside every
    // chain: a walk ends there.
    for (const Position at : {oak, elm}) {
        const std::vector<uint8_t> outside = a.read(a.shelf, at, kShelfSize);
        EXPECT_EQ(le32(outside.data()), -1) << at;
        EXPECT_EQ(le32(outside.data() + 4), -1) << at;
    }
    b.b->keywait();
    EXPECT_EQ(label(b, oak), "top       ");
    EXPECT_EQ(b.find("oak", r), -1);
    EXPECT_EQ(vnl::test::pgValue(db->ownerConninfo(), "SELECT count(*) FROM shelf"), "0");
    EXPECT_TRUE(shown.empty());
}

// The server restarted between two units: the next read connects again and
// the program carries on. Restarted while a unit's changes are on their way,
// the unit is the server's to roll back and the program ends (status 1).
TEST(PgBackendRestart, BetweenUnitsTheProgramCarriesOnWithinOneItEnds) {
    if (!vnl::test::pgServerInstalled()) GTEST_SKIP() << "the PostgreSQL server programs are not installed";
    vnl::test::PgCluster own;
    vnl::test::PgDatabase db(own);
    Counter a(db.ownerConninfo());
    const Position shelf = a.addshelf("Oak", "top");
    a.b->keywait();
    own.restart();
    std::vector<uint8_t> r;
    ASSERT_EQ(a.find("oak", r), shelf);
    std::memcpy(r.data() + 24, "after     ", 10);
    a.b->write(a.shelf, shelf, r.data(), kShelfSize);
    a.b->keywait();
    EXPECT_EQ(vnl::test::pgValue(db.ownerConninfo(), "SELECT label FROM shelf"), "after");
    // A change kept for the key wait, and the server gone in between.
    std::memcpy(r.data() + 24, "lost      ", 10);
    a.b->write(a.shelf, shelf, r.data(), kShelfSize);
    own.restart();
    EXPECT_EXIT(a.b->keywait(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(vnl::test::pgValue(db.ownerConninfo(), "SELECT label FROM shelf"), "after");
}

// While the server was away the program held no lock: the tables it finds
// on its new connection may be another layout's (a migrate ran meanwhile).
// It checks the layout again and refuses to go on, naming the step. The
// program is a child process; the server is restarted by this one, so that
// no server process holds the child's pipes.
TEST(PgBackendRestart, ANewConnectionFindingAnotherLayoutEndsTheProgram) {
    if (!vnl::test::pgServerInstalled()) GTEST_SKIP() << "the PostgreSQL server programs are not installed";
    vnl::test::PgCluster own;
    vnl::test::PgDatabase db(own);
    vnl::test::TempDir work("vnl-relayout");
    const std::string said = (work.path() / "said").string();
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        Counter a(db.ownerConninfo());
        a.addshelf("Oak", "top");
        a.b->keywait();
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(3);
        std::vector<uint8_t> r;
        a.find("oak", r);  // the first read after the key: a new connection
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    own.restart();
    vnl::test::pgValue(
        db.ownerConninfo(),
        "UPDATE vnl_layout SET fingerprint = '00000000000000ff' WHERE file = 'shelf' RETURNING file");
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("vnldata migrate"), std::string::npos) << text;
}

}  // namespace
