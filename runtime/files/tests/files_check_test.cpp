// The integrity walk: a small directory built with the library's own
// operations (a keyed parent file with a three-level index, a child file
// chained under it, a table in misc.dat) passes; each hand-made fault is
// found in the right file at the right position, with the right severity.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "files_btree.h"
#include "files_check.h"
#include "files_format.h"
#include "files_internal.h"
#include "files_test_support.h"

using namespace filestest;
using vnl::files::Problem;
using vnl::files::Severity;

namespace {

constexpr int KEYLEN = 120;  // order 4: at most 3 keys a page, a deep tree from few records

// 136 bytes without padding: next at 0, prev at 4, key at 8, first at 128 and last at 132. The
// layout and the faults below address these fields by offset, so moving one changes what they hit.
struct Parent {
    int32_t next = -1, prev = -1;
    char key[KEYLEN];
    int32_t first = -1, last = -1;
};
// 24 bytes. The link's three fields must stay together in this order, because the layout and
// reclink are given the offset of pptr alone.
struct Child {
    int32_t next = -1, prev = -1;
    int32_t pptr = -1, pnext = -1, pprev = -1;
    int32_t data = 0;
};
// Offsets in misc.dat: 12 header bytes for c.dat, 16 for p.dat with its index, then the table of 3
// * 10 bytes, 58 in all. Within the header of p.dat the first record is at +4, the last at +8 and
// the first free index page at +12.
constexpr int32_t CHILDOFF = 0, PARENTOFF = 12, TABLEOFF = 28;
constexpr int TABLESIZE = 10, TABLERECORDS = 3;

// What the walk is told about the directory. The 8 is the offset of key in Parent; the order of
// the files matters too, as build() takes the parent file as files[1].
const vnl::files::WalkLayout layout{
    {{"c", sizeof(Child), CHILDOFF},
     {"p", sizeof(Parent), PARENTOFF, 8, KEYLEN},
     {"t", TABLESIZE, TABLEOFF, 0, 0, true, TABLERECORDS}},
    {vnl::files::childlayout("p", "c", offsetof(Child, pptr), offsetof(Parent, first))}};

// Starting at 10 keeps two digits for the 30 keys made here, key10 to key39, so their text order
// is the order of i.
std::string keyof(int i) {
    std::string k = "key" + std::to_string(10 + i);
    k.resize(KEYLEN, ' ');
    return k;
}

// The sound directory's bytes and where things lie in it.
struct Fixture {
    std::map<std::string, Bytes> files;
    std::vector<int32_t> parents;   // live, chain order
    int32_t freeparent = -1;        // deleted parent record
    std::vector<int32_t> children;  // live children of parents[0], chain order
    int32_t freechild = -1;
    vnl::files::IndexContents index;
    int32_t leaf = -1;  // a leaf page other than the root
};

// Builds the directory through the library, then copies its files into memory and notes the
// positions the faults need. The steps depend on one another: parents exist before children are
// linked to one, and the copies are taken after the last change.
Fixture build() {
    Fixture f;
    Store s{{12, 16}};
    const uint8_t zero[TABLESIZE * TABLERECORDS] = {};
    // Appends the table behind the two headers the Store was given, at 12 + 16 = 28, which must
    // agree with TABLEOFF.
    mwrite(zero, sizeof zero);
    const int pd = s.open("p.dat"), pi = s.open("p.idx"), cd = s.open("c.dat");
    std::vector<int32_t> made;
    for (int i = 0; i < 30; ++i) {
        Parent p;
        std::memcpy(p.key, keyof(i).data(), KEYLEN);
        int32_t pos = -1;
        create(pd, &pos, &p, sizeof p, PARENTOFF);
        // Comes after create(), which sets the pos that the index entry stores.
        vnl::files::Index(pi, KEYLEN, PARENTOFF).insert(reinterpret_cast<const uint8_t *>(p.key), pos);
        made.push_back(pos);
    }
    // Removing some keys frees index pages; one parent record becomes free.
    for (int i : {29, 28, 27, 26, 25}) {
        Parent p;
        // Read afresh for each deletion: the one before took away the record that followed this
        // one in the chain, so an older copy would hold an outdated next.
        Read(pd, made[static_cast<size_t>(i)], &p, sizeof p);
        deleteindex(pd, made[static_cast<size_t>(i)], &p, PARENTOFF, p.key, KEYLEN, pi);
    }
    f.freeparent = made[25];
    Parent p0;
    Read(pd, made[0], &p0, sizeof p0);
    std::vector<int32_t> kids;
    for (int i = 0; i < 4; ++i) {
        Child c;
        c.data = i;
        int32_t pos = -1;
        create(cd, &pos, &c, sizeof c, CHILDOFF);
        // The link fields are changed in c and p0 in memory, and the two writes below bring them
        // to the files. p0 is kept from turn to turn, so the next child is linked behind the last
        // one.
        reclink(cd, pos, &c.pptr, offsetof(Child, pptr), pd, made[0], &p0.first, offsetof(Parent, first));
        Write(cd, pos, &c, sizeof c);
        Write(pd, made[0], &p0, sizeof p0);
        kids.push_back(pos);
    }
    Child gone;
    Read(cd, kids[3], &gone, sizeof gone);
    // The child leaves its parent's chain before it is deleted; otherwise the parent's last child
    // would be a free record, one of the faults tried below.
    recunlink(cd, kids[3], &gone.pptr, offsetof(Child, pptr), pd, made[0], &p0.first,
              offsetof(Parent, first));
    Write(pd, made[0], &p0, sizeof p0);
    vnl_delete(cd, kids[3], &gone, CHILDOFF);
    f.freechild = kids[3];
    f.children.assign(kids.begin(), kids.begin() + 3);
    f.parents.assign(made.begin(), made.begin() + 25);
    for (const char *name : {"misc.dat", "p.dat", "p.idx", "c.dat"}) f.files[name] = s.bytes(name);
    vnl::files::Walk w(s.directory());
    f.index = w.index(layout.files[1]);
    // entrypages gives the page of each entry. A first child number of -1 marks a leaf, and the
    // loop keeps the last one it meets; with the root alone, leaf would stay -1.
    for (int32_t page : f.index.entrypages)
        if (page != 0 && vnl::files::getle32(f.files["p.idx"].data() + page) == -1) f.leaf = page;
    return f;
}

// Writes the bytes to a new directory and checks that one, so the fixture stays as it is. A file
// missing from the map is missing from the directory as well.
std::vector<Problem> walk(const std::map<std::string, Bytes> &files) {
    TempDir dir;
    for (const auto &[name, bytes] : files) spit(dir.file(name), bytes);
    return vnl::files::checkdirectory(dir.path(), layout);
}

std::string listed(const std::vector<Problem> &ps) {
    std::string s;
    for (const Problem &p : ps) s += "  " + vnl::files::describe(p) + "\n";
    return s;
}

TEST(IntegrityWalk, SoundDirectoryHasNoProblem) {
    const Fixture f = build();
    // With at most 3 keys a page two levels hold 3 + 4 * 3 = 15 keys, fewer than the 25 left. The
    // fault of uneven leaf depths needs the third level: it turns a child of the root into a leaf
    // while others lie deeper.
    ASSERT_EQ(f.index.height, 3) << "the fixture should have a three-level index";
    // One of the faults below changes freepages[0], which must therefore exist.
    ASSERT_FALSE(f.index.freepages.empty()) << "the fixture should have free index pages";
    ASSERT_GT(f.leaf, 0);
    const std::vector<Problem> ps = walk(f.files);
    EXPECT_TRUE(ps.empty()) << listed(ps);
}

// A description may put a table under a parent file, or a file under a
// table: the records then carry the link's fields, but no statement links a
// table's records (they have no file handle), so there is no chain to walk.
// Such links were reported as damage, and the program could not start again.
TEST(IntegrityWalk, LinksToOrFromATableHoldNoChain) {
    const Fixture f = build();
    vnl::files::WalkLayout withtable = layout;
    // In a table's record a link's fields come first (it has no next/prev).
    withtable.links.push_back(vnl::files::childlayout("p", "t", 0, offsetof(Parent, first)));
    // The table's bytes are 0, which as a link would mean the record at position 0 and not the -1
    // that ends a chain. Following it would report damage in a sound directory.
    withtable.links.push_back(vnl::files::childlayout("t", "c", offsetof(Child, pptr), 0));
    TempDir dir;
    for (const auto &[name, bytes] : f.files) spit(dir.file(name), bytes);
    const std::vector<Problem> ps = vnl::files::checkdirectory(dir.path(), withtable);
    EXPECT_TRUE(ps.empty()) << listed(ps);
}

// One way to spoil the sound directory: damage changes a copy of its files, while file, position
// and severity say which problem the walk must report. position is worked out from the undamaged
// fixture.
struct Fault {
    const char *name;
    std::function<void(std::map<std::string, Bytes> &, const Fixture &)> damage;
    std::string file;
    std::function<int64_t(const Fixture &)> position;
    Severity severity = Severity::damage;
};

void set32(Bytes &b, int64_t at, int32_t v) {
    putle32(b, static_cast<size_t>(at), v);
}

// Byte offset in p.idx of the record position belonging to the entry with this number in key
// order. With order 4, slot 1 of a page lies at page + 4 * 4 + 4 = page + 20.
int64_t recpos(const Fixture &f, size_t entry) {
    const int m = vnl::files::Index::orderfor(KEYLEN);
    const int32_t page = f.index.entrypages[entry];
    // The entry's slot: count the entries of the same page before it.
    int slot = 0;
    // Counts over all earlier entries, because those of an inner page are not neighbours in key
    // order: the entries of a subtree lie between them.
    for (size_t i = 0; i < entry; ++i) slot += f.index.entrypages[i] == page;
    return int64_t{page} + vnl::format::pagerecposoffset(m, slot);
}

TEST(IntegrityWalk, EachFaultIsFoundInItsFileAtItsPosition) {
    const Fixture fx = build();
    const int m = vnl::files::Index::orderfor(KEYLEN);
    const int64_t pkey = offsetof(Parent, key), plast = offsetof(Parent, last), cptr = offsetof(Child, pptr),
                  cprev = offsetof(Child, pprev), cnext = offsetof(Child, pnext);
    using Files = std::map<std::string, Bytes>;
    using F = const Fixture &;
    // A bad link is expected at the record, page or header field that holds it, not where it
    // leads: a cycle closed by the last parent is reported at that parent. The link past the end
    // is 136 * 100, a multiple of the record size, so it is wrong for its distance and not for its
    // alignment.
    const Fault faults[] = {
        {"a wrong prev in the record chain",
         [](Files &d, F f) { set32(d["p.dat"], f.parents[2] + 4, f.parents[0]); }, "p.dat",
         [](F f) { return f.parents[2]; }},
        {"lastrecord short of the chain's end",
         [](Files &d, F f) { set32(d["misc.dat"], PARENTOFF + 8, f.parents[3]); }, "misc.dat",
         [](F) { return PARENTOFF + 8; }},
        {"a cycle in the record chain",
         [](Files &d, F f) { set32(d["p.dat"], f.parents.back(), f.parents[1]); }, "p.dat",
         [](F f) { return f.parents.back(); }},
        {"a chain link inside a record",
         [](Files &d, F f) { set32(d["p.dat"], f.parents[0], f.parents[1] + 4); }, "p.dat",
         [](F f) { return f.parents[0]; }},
        {"a chain link past the end", [](Files &d, F) { set32(d["misc.dat"], PARENTOFF + 4, 136 * 100); },
         "misc.dat", [](F) { return PARENTOFF + 4; }},
        {"the free list reaches a live record",
         [](Files &d, F f) { set32(d["c.dat"], f.freechild, f.children[1]); }, "c.dat",
         [](F f) { return f.freechild; }},
        {"the free list loops", [](Files &d, F f) { set32(d["p.dat"], f.freeparent, f.freeparent); }, "p.dat",
         [](F f) { return f.freeparent; }},
        {"a record neither live nor free",
         [](Files &d, F) { d["c.dat"].resize(d["c.dat"].size() + sizeof(Child), 0xFF); }, "c.dat",
         [](F f) { return static_cast<int64_t>(f.files.at("c.dat").size()); }},
        {"a partial record at the end", [](Files &d, F) { d["c.dat"].resize(d["c.dat"].size() + 3, 0); },
         "c.dat", [](F f) { return static_cast<int64_t>(f.files.at("c.dat").size()); }},
        {"keys out of order within a page",
         [m](Files &d, F f) { std::memcpy(d["p.idx"].data() + f.leaf + 8 * m - 4, "zzz", 3); }, "p.idx",
         [](F f) { return f.leaf; }},
        {"a key outside its subtree's bounds",
         [m](Files &d, F f) {
             // The count at byte 510 leads to the page's last key: the first starts at 8 * 4 - 4 =
             // 28 and each further one 120 bytes later.
             const int n = vnl::files::getle16(d["p.idx"].data() + f.leaf + 510);
             std::memcpy(d["p.idx"].data() + f.leaf + 8 * m - 4 + (n - 1) * KEYLEN, "zzz", 3);
         },
         "p.idx", [](F f) { return f.leaf; }},
        {"a page number off the 512-byte grid", [](Files &d, F) { set32(d["p.idx"], 4, 100); }, "p.idx",
         [](F) { return 0; }},
        {"a page number past the end", [](Files &d, F) { set32(d["p.idx"], 4, 512 * 100); }, "p.idx",
         [](F) { return 0; }},
        {"a child pointer in a leaf", [](Files &d, F f) { set32(d["p.idx"], f.leaf + 4, 512); }, "p.idx",
         [](F f) { return f.leaf; }},
        {"leaves at different depths",
         [](Files &d, F) {
             // The root's second child becomes a leaf.
             const int32_t child = vnl::files::getle32(d["p.idx"].data() + 4);
             set32(d["p.idx"], child, -1);
             // A page of order 4 has four child numbers. The others are cleared as well, since a
             // child number left in a leaf is a different fault.
             for (int i = 1; i < 4; ++i) set32(d["p.idx"], child + 4 * i, -1);
         },
         "p.idx", [](F f) { return vnl::files::getle32(f.files.at("p.idx").data() + 4); }},
        {"an underfull page", [](Files &d, F f) { d["p.idx"][static_cast<size_t>(f.leaf) + 510] = 0; },
         "p.idx", [](F f) { return f.leaf; }},
        {"a key count out of range",
         [](Files &d, F f) { d["p.idx"][static_cast<size_t>(f.leaf) + 510] = 40; }, "p.idx",
         [](F f) { return f.leaf; }},
        {"the free-page list reaches the tree",
         [](Files &d, F) { set32(d["misc.dat"], PARENTOFF + 12, 512); }, "misc.dat",
         [](F) { return PARENTOFF + 12; }},
        {"the free-page list reaches the root",
         [](Files &d, F f) { set32(d["p.idx"], f.index.freepages[0], 0); }, "p.idx",
         [](F f) { return f.index.freepages[0]; }},
        {"a page neither in the tree nor free",
         [](Files &d, F) { d["p.idx"].resize(d["p.idx"].size() + 512, 0xFF); }, "p.idx",
         [](F f) { return static_cast<int64_t>(f.files.at("p.idx").size()); }},
        {"an entry naming a free record",
         [](Files &d, F f) { set32(d["p.idx"], recpos(f, 4), f.freeparent); }, "p.idx",
         [](F f) { return f.index.entrypages[4]; }},
        {"a live record missing from the index",
         [](Files &d, F f) { set32(d["p.idx"], recpos(f, 4), f.freeparent); }, "p.dat",
         [](F f) { return f.index.entries[4].second; }},
        {"two entries for one record",
         [](Files &d, F f) { set32(d["p.idx"], recpos(f, 5), f.index.entries[4].second); }, "p.idx",
         [](F f) { return f.index.entrypages[5]; }},
        {"a record whose key is not its index key",
         [pkey](Files &d, F f) { d["p.dat"][static_cast<size_t>(f.index.entries[2].second + pkey)] = 'x'; },
         "p.idx", [](F f) { return f.index.entrypages[2]; }},
        {"an index key differing in case only",
         [pkey](Files &d, F f) { d["p.dat"][static_cast<size_t>(f.index.entries[2].second + pkey)] = 'K'; },
         "p.idx", [](F f) { return f.index.entrypages[2]; }, Severity::suspicious},
        {"a child naming another parent",
         [cptr](Files &d, F f) { set32(d["c.dat"], f.children[1] + cptr, f.parents[1]); }, "c.dat",
         [](F f) { return f.children[1]; }},
        {"a wrong prev in a child chain",
         [cprev](Files &d, F f) { set32(d["c.dat"], f.children[2] + cprev, -1); }, "c.dat",
         [](F f) { return f.children[2]; }},
        {"a parent's last child short of the end",
         [plast](Files &d, F f) { set32(d["p.dat"], f.parents[0] + plast, f.children[1]); }, "p.dat",
         [](F f) { return f.parents[0]; }},
        {"a child chain reaching a free record",
         [cnext](Files &d, F f) { set32(d["c.dat"], f.children[0] + cnext, f.freechild); }, "c.dat",
         [](F f) { return f.children[0]; }},
        {"a child chain reaching a child twice",
         [cnext](Files &d, F f) { set32(d["c.dat"], f.children[2] + cnext, f.children[0]); }, "c.dat",
         [](F f) { return f.children[2]; }},
        {"a child whose parent is gone",
         [plast, cnext, cptr](Files &d, F f) {
             // Takes the third child out of the chain at both ends, so the chain itself is sound
             // again and ends at the second. Without these two changes the walk would meet real
             // damage and not just a suspicious child.
             set32(d["p.dat"], f.parents[0] + plast, f.children[1]);
             set32(d["c.dat"], f.children[1] + cnext, -1);
             set32(d["c.dat"], f.children[2] + cptr, f.freeparent);
         },
         "c.dat", [](F f) { return f.children[2]; }, Severity::suspicious},
        {"a child its parent no longer lists",
         [plast, cnext](Files &d, F f) {
             // The same cut as in the case before, but the child goes on naming parents[0], which
             // is live and no longer lists it.
             set32(d["p.dat"], f.parents[0] + plast, f.children[1]);
             set32(d["c.dat"], f.children[1] + cnext, -1);
         },
         "c.dat", [](F f) { return f.children[2]; }, Severity::suspicious},
        {"a table past the end of misc.dat", [](Files &d, F) { d["misc.dat"].resize(TABLEOFF + 15); },
         "misc.dat", [](F) { return TABLEOFF; }},
        {"misc.dat short of its areas", [](Files &d, F) { d["misc.dat"].resize(TABLEOFF + 15); }, "misc.dat",
         [](F) { return TABLEOFF + 15; }},
        {"misc.dat longer than its areas",
         [](Files &d, F) { d["misc.dat"].resize(d["misc.dat"].size() + 4, 0); }, "misc.dat",
         [](F) { return TABLEOFF + TABLESIZE * TABLERECORDS; }, Severity::suspicious},
        {"a header past the end of misc.dat", [](Files &d, F) { d["misc.dat"].resize(PARENTOFF + 8); },
         "misc.dat", [](F) { return PARENTOFF; }},
        {"an index file that cannot be read", [](Files &d, F) { d.erase("p.idx"); }, "p.idx",
         [](F) { return -1; }},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        // A fresh copy for each fault, so that no damage carries over to the next.
        std::map<std::string, Bytes> damaged = fx.files;
        fault.damage(damaged, fx);
        const std::vector<Problem> ps = walk(damaged);
        // Taken from the sound files: when misc.dat is too long, the surplus begins at 28 + 10 * 3
        // = 58, its proper length.
        const int64_t pos = fault.position(fx);
        bool found = false;
        // One change may bring several problems, so a match anywhere in the list counts. An entry
        // sent to a free record is reported in p.idx for the entry and in p.dat for the live
        // record that has lost it.
        for (const Problem &p : ps)
            found |= p.file == fault.file && p.position == pos && p.severity == fault.severity;
        EXPECT_TRUE(found) << "expected in " << fault.file << " at " << pos << ", found:\n" << listed(ps);
        // For the milder faults the absence of damage matters as much as the finding. A 'K' for
        // the 'k' of key12 still compares equal when folded, while an 'x' there is damage.
        if (fault.severity == Severity::suspicious) {
            for (const Problem &p : ps)
                EXPECT_EQ(p.severity, Severity::suspicious) << "damage reported: " << vnl::files::describe(p);
        }
    }
}

}  // namespace
