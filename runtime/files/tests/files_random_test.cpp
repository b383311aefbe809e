// Randomized run against an in-memory model: keyed parents (createindex,
// deleteindex, find, select) and unindexed children (create, delete, reclink,
// recunlink), with every chain, free list, link and the whole B-tree checked
// after every step.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;

namespace {

// The child header takes 12 bytes, so the parents' 16-byte header starts at 12. These offsets must
// agree with the sizes given to Store below.
constexpr int32_t CHILDOFF = 0, PARENTOFF = 12;  // header offsets in misc.dat
constexpr int CHILDSIZE = 24;                    // next prev | ptr next prev | id
constexpr int LINK = 8;                          // link block in the child

// Fields are read out of plain byte buffers, where a cast pointer could break the alignment and
// aliasing rules; memcpy does not.
int32_t get32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void set32(uint8_t *p, int32_t v) {
    std::memcpy(p, &v, 4);
}

// Runs random operations on real files and repeats each on in-memory containers. An operation
// first calls the library, compares the position or key it gives with what the containers predict,
// and only then updates them; check() afterwards reads the files and compares everything. The
// containers must therefore change exactly when the files do, or the following check fails.
class Model {
  public:
    // A parent holds 8 bytes of links, the key, 8 bytes of chain ends and a 4-byte id, hence 20 +
    // keylen: 28 bytes for a key of 8.
    Model(int keylen, unsigned seed) : k(keylen), psize(20 + keylen), rng(seed) {}

    // Returns the greatest index height seen.
    int run(int target, int steps);

  private:
    // Parent record: next prev | key (k) | first last (chain of children) | id
    int chainoff() const { return 8 + k; }

    Store s{{12, 16}};
    int cdat = s.open("c.dat");
    int pdat = s.open("p.dat");
    int pidx = s.open("p.idx");
    const int k, psize;
    std::mt19937 rng;
    int32_t nextid = 1;
    int maxheight = 0;

    struct File {
        std::vector<int32_t> chain;  // creation order
        std::vector<int32_t> freed;  // back = head of the free list
        int32_t end = 0;
        // Where the next create has to put its record: the place freed last, or the end of the
        // file when none is free. Ask before add(), which uses that place up.
        int32_t place() const { return freed.empty() ? end : freed.back(); }
        // Takes the position the library gave; callers have compared it with place() first. Only a
        // record that found no free place makes the file longer.
        void add(int32_t pos, int size) {
            if (freed.empty())
                end += size;
            else
                freed.pop_back();
            chain.push_back(pos);
        }
        // The position must be in the chain, since erasing at end() is undefined. The file never
        // shrinks, so `end` stays as it is.
        void remove(int32_t pos) {
            chain.erase(std::find(chain.begin(), chain.end(), pos));
            freed.push_back(pos);
        }
    } parents, children;
    // The map sorts by folded key, so walking it gives the order in which the index must list its
    // entries.
    std::map<std::string, int32_t> keys;  // folded key -> parent position
    // The key by position in the spelling it was stored with, which find and select must give back
    // whatever case was asked for.
    std::map<int32_t, std::string> keyof;
    // Children in the order they were linked. Every live parent has an entry, if only an empty
    // list.
    std::map<int32_t, std::vector<int32_t>> kids;
    std::map<int32_t, int32_t> parentof;  // child -> parent or -1

    // n must be above zero: for 0 the range would be 0 to -1, which the distribution does not
    // allow. Callers test for empty containers first.
    int pick(size_t n) { return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    std::string newkey();
    std::string recase(const std::string &key);
    int32_t anyparent() { return parents.chain[static_cast<size_t>(pick(parents.chain.size()))]; }
    int32_t anychild() { return children.chain[static_cast<size_t>(pick(children.chain.size()))]; }

    void addparent();
    void removeparent();
    void lookup();
    void selectparent();
    void addchild();
    void removechild();
    void link();
    void unlink(int32_t child);
    void check();
};

// The alphabet mixes both cases with [, ^ and _, which lie between Z and a in ASCII, so a wrong
// folding direction changes the order. Short keys over few characters collide often, and one made
// of blanks alone is possible; callers that need a new key must test for it.
std::string Model::newkey() {
    static const char alphabet[] = "abcdeKLMNOxyz[_^09 ";
    std::string key;
    const int len = 1 + pick(static_cast<size_t>(k));
    for (int i = 0; i < len; ++i) key += alphabet[pick(sizeof alphabet - 1)];
    key.resize(static_cast<size_t>(k), ' ');
    return key;
}

// Flips the case of about half the letters. The result folds to the same key, so it must still
// find the same record.
std::string Model::recase(const std::string &key) {
    std::string out = key;
    for (char &c : out) {
        if (!chance(0.5)) continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
    }
    return out;
}

// Scripts the answers to one createindex prompt: in about a third of the calls first a key already
// present, which must ring once, then either a new key with Return or, in one of twenty, an Esc.
void Model::addparent() {
    std::string key = newkey();
    std::vector<Answer> answers;
    int dups = 0;
    if (!keys.empty() && chance(0.3)) {
        auto it = keys.begin();
        std::advance(it, pick(keys.size()));
        answers.push_back({recase(keyof[it->second]), DIR_RETURN});
        ++dups;
    }
    const bool esc = chance(0.05);
    if (esc) {
        // This key may well be a duplicate: Esc has to leave with no record, so the model stays
        // unchanged.
        answers.push_back({key, DIR_ESC});
    } else {
        while (keys.count(fold(key))) key = newkey();
        answers.push_back({key, DIR_RETURN});
    }
    // Bytes of 0xFF read as -1 in every link, so the new parent starts with no first and no last
    // child.
    std::vector<uint8_t> rec(static_cast<size_t>(psize), 0xFF);
    std::memset(rec.data() + 8, ' ', static_cast<size_t>(k));
    // No record can start at 5, so a call that leaves ptr alone fails in either branch.
    int32_t ptr = 5;
    script(answers);
    createindex(pdat, &ptr, rec.data(), psize, PARENTOFF, reinterpret_cast<char *>(rec.data() + 8), k, pidx,
                30, 5, DF_RETURN | DF_ESC);
    EXPECT_EQ(beeps(), dups);
    EXPECT_EQ(pending(), 0u);
    if (esc) {
        EXPECT_EQ(ptr, -1);
        return;
    }
    EXPECT_EQ(ptr, parents.place());
    // The id goes in after createindex, and the whole buffer is written back. That includes next
    // and prev, so the buffer must hold the links createindex gave the record; stale ones would
    // break the chain that check() walks.
    set32(rec.data() + psize - 4, nextid++);
    Write(pdat, ptr, rec.data(), psize);
    parents.add(ptr, psize);
    keys[fold(key)] = ptr;
    keyof[ptr] = key;
    // Makes the empty entry, so that check() also looks at parents without children.
    kids[ptr];
}

void Model::removeparent() {
    const int32_t pos = anyparent();
    // A copy, because unlink() erases from kids[pos] while the loop runs. The children go first;
    // otherwise they would name a parent that no longer exists.
    const std::vector<int32_t> attached = kids[pos];
    for (int32_t c : attached) unlink(c);
    std::vector<uint8_t> rec(static_cast<size_t>(psize));
    int32_t ptr = -7;
    find(pdat, pidx, &ptr, rec.data(), psize, k, recase(keyof[pos]).c_str());
    // ASSERT leaves only this function, with the model unchanged; run() then sees the failure and
    // stops.
    ASSERT_EQ(ptr, pos);
    deleteindex(pdat, ptr, rec.data(), PARENTOFF, reinterpret_cast<char *>(rec.data() + 8), k, pidx);
    EXPECT_EQ(ptr, pos);
    parents.remove(pos);
    // Needs keyof[pos] for the folded key, so it comes before that entry is erased.
    keys.erase(fold(keyof[pos]));
    keyof.erase(pos);
    kids.erase(pos);
}

// Asks for a stored key in another case, or for a random one. The random key can be present by
// chance, so the model is asked before -1 is expected.
void Model::lookup() {
    std::string key = newkey();
    int32_t want = -1;
    if (!keys.empty() && chance(0.7)) {
        want = anyparent();
        key = recase(keyof[want]);
    } else if (keys.count(fold(key))) {
        want = keys[fold(key)];
    }
    std::vector<uint8_t> rec(static_cast<size_t>(psize), 0xAB);
    // A miss must leave the caller's buffer as it was, and the 0xAB filling shows any byte
    // written.
    const std::vector<uint8_t> untouched = rec;
    int32_t ptr = 99;
    find(pdat, pidx, &ptr, rec.data(), psize, k, key.c_str());
    ASSERT_EQ(ptr, want);
    if (want < 0) {
        EXPECT_EQ(rec, untouched);
    } else {
        EXPECT_EQ(std::string(rec.begin() + 8, rec.begin() + 8 + k), keyof[want]);
    }
}

// The absent key has to ring once and keep the prompt open; the second answer then selects the
// parent.
void Model::selectparent() {
    if (keys.empty()) return;
    const int32_t want = anyparent();
    std::string absent = newkey();
    while (keys.count(fold(absent))) absent = newkey();
    std::vector<uint8_t> rec(static_cast<size_t>(psize), 0);
    int32_t ptr = 3;
    script({{absent, DIR_RETURN}, {recase(keyof[want]), DIR_RETURN}});
    vnl_select(pdat, pidx, &ptr, rec.data(), psize, reinterpret_cast<char *>(rec.data() + 8), k, 30, 5,
               DF_RETURN | DF_ESC);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(ptr, want);
    EXPECT_EQ(std::string(rec.begin() + 8, rec.begin() + 8 + k), keyof[want]);
}

void Model::addchild() {
    // The 0xFF filling makes the link block -1, -1, -1: a child of no parent.
    std::vector<uint8_t> rec(CHILDSIZE, 0xFF);
    set32(rec.data() + 20, nextid++);
    int32_t ptr = 11;
    create(cdat, &ptr, rec.data(), CHILDSIZE, CHILDOFF);
    EXPECT_EQ(ptr, children.place());
    children.add(ptr, CHILDSIZE);
    parentof[ptr] = -1;
}

// A linked child is unlinked first, or its siblings and parent would keep pointing at a freed
// place. The record is read after that, so the buffer given to vnl_delete holds its present links.
void Model::removechild() {
    const int32_t pos = anychild();
    if (parentof[pos] >= 0) unlink(pos);
    std::vector<uint8_t> rec(CHILDSIZE);
    Read(cdat, pos, rec.data(), CHILDSIZE);
    vnl_delete(cdat, pos, rec.data(), CHILDOFF);
    children.remove(pos);
    parentof.erase(pos);
}

// Picks among children without a parent only; moving a child between parents is not part of this
// run. With none loose, or no parents, the step does nothing.
void Model::link() {
    std::vector<int32_t> loose;
    for (const auto &[c, p] : parentof)
        if (p < 0) loose.push_back(c);
    if (loose.empty() || parents.chain.empty()) return;
    const int32_t c = loose[static_cast<size_t>(pick(loose.size()))];
    const int32_t p = anyparent();
    std::vector<uint8_t> crec(CHILDSIZE), prec(static_cast<size_t>(psize));
    Read(cdat, c, crec.data(), CHILDSIZE);
    Read(pdat, p, prec.data(), psize);
    reclink(cdat, c, reinterpret_cast<int32_t *>(crec.data() + LINK), LINK, pdat, p,
            reinterpret_cast<int32_t *>(prec.data() + chainoff()), chainoff());
    Write(cdat, c, crec.data(), CHILDSIZE);
    Write(pdat, p, prec.data(), psize);
    kids[p].push_back(c);
    parentof[c] = p;
}

// The child must have a parent: with -1 the parent record would be read at a negative position.
// Both buffers are read fresh, as earlier steps may have changed either record.
void Model::unlink(int32_t c) {
    const int32_t p = parentof[c];
    std::vector<uint8_t> crec(CHILDSIZE), prec(static_cast<size_t>(psize));
    Read(cdat, c, crec.data(), CHILDSIZE);
    Read(pdat, p, prec.data(), psize);
    recunlink(cdat, c, reinterpret_cast<int32_t *>(crec.data() + LINK), LINK, pdat, p,
              reinterpret_cast<int32_t *>(prec.data() + chainoff()), chainoff());
    Write(cdat, c, crec.data(), CHILDSIZE);
    Write(pdat, p, prec.data(), psize);
    auto &v = kids[p];
    v.erase(std::find(v.begin(), v.end(), c));
    parentof[c] = -1;
}

void Model::check() {
    // The model keeps the newest freed place at the back while the file's free list starts with
    // it, hence the reversed comparison: places freed as 0, then 56, must read 56, 0.
    const Chain pc = walkchain(s, "p.dat", PARENTOFF, psize);
    EXPECT_EQ(pc.records, parents.chain);
    EXPECT_EQ(pc.freelist, std::vector<int32_t>(parents.freed.rbegin(), parents.freed.rend()));
    const Chain cc = walkchain(s, "c.dat", CHILDOFF, CHILDSIZE);
    EXPECT_EQ(cc.records, children.chain);
    EXPECT_EQ(cc.freelist, std::vector<int32_t>(children.freed.rbegin(), children.freed.rend()));

    // Every live parent is indexed exactly once, under the key it holds.
    const Bytes pbytes = s.bytes("p.dat"), cbytes = s.bytes("c.dat");
    const IndexContents idx = walkindex(s, "p.idx", PARENTOFF, k);
    maxheight = std::max(maxheight, idx.height);
    // Comparing whole vectors checks order, spelling and position together, and also catches a
    // missing or doubled entry.
    std::vector<std::pair<std::string, int32_t>> want;
    for (const auto &[folded, pos] : keys) want.emplace_back(keyof[pos], pos);
    EXPECT_EQ(idx.entries, want);
    for (const auto &[key, pos] : idx.entries)
        EXPECT_EQ(std::string(pbytes.begin() + pos + 8, pbytes.begin() + pos + 8 + k), key);

    // Child chains under every parent, and loose children unattached.
    for (const auto &[p, list] : kids) {
        std::vector<int32_t> seen;
        int32_t prev = -1;
        // The bound ends a chain that runs in a circle: with two children expected the walk stops
        // after three, and the comparison below fails.
        for (int32_t c = get32(&pbytes[static_cast<size_t>(p + chainoff())]);
             c != -1 && seen.size() <= list.size(); c = get32(&cbytes[static_cast<size_t>(c + LINK + 4)])) {
            EXPECT_EQ(get32(&cbytes[static_cast<size_t>(c + LINK)]), p);
            EXPECT_EQ(get32(&cbytes[static_cast<size_t>(c + LINK + 8)]), prev);
            seen.push_back(c);
            prev = c;
        }
        EXPECT_EQ(seen, list) << "children of " << p;
        // After the walk prev is the last child, or -1 for an empty chain, and the parent's second
        // chain field must say the same.
        EXPECT_EQ(get32(&pbytes[static_cast<size_t>(p + chainoff() + 4)]), prev);
    }
    for (const auto &[c, p] : parentof) {
        if (p >= 0) continue;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(get32(&cbytes[static_cast<size_t>(c + LINK + 4 * i)]), -1);
    }
}

// Grows the parents towards `target`, shrinks them to none, grows to half
// and shrinks again, mixing in the other operations.
int Model::run(int target, int steps) {
    // With a target of 800 the goals are 800, 0, 400 and 0 parents, so the second growth starts
    // from a file full of freed places.
    const int goals[] = {target, 0, target / 2, 0};
    int phase = 0;
    for (int step = 0; step < steps && phase < 4; ++step) {
        const int goal = goals[phase];
        const int n = static_cast<int>(parents.chain.size());
        if ((goal > 0 && n >= goal) || (goal == 0 && n == 0 && step > 0)) ++phase;
        // Uses the goal read before the phase moved on. On the step that reaches 800 it is already
        // false, so a parent operation there removes one, as the next phase wants.
        const bool growing = goal > n;
        // Out of 20: 8 add or remove a parent, 2 look up, 1 selects, 3 add a child, 1 removes one,
        // 3 link and 2 unlink. Children thus tend to pile up, which keeps some loose for link().
        const int op = pick(20);
        if (op < 8) {
            if (growing)
                addparent();
            else if (n > 0)
                removeparent();
        } else if (op < 10) {
            lookup();
        } else if (op < 11) {
            selectparent();
        } else if (op < 14) {
            addchild();
        } else if (op < 15) {
            if (!children.chain.empty()) removechild();
        } else if (op < 18) {
            link();
        } else if (!children.chain.empty()) {
            const int32_t c = anychild();
            if (parentof[c] >= 0) unlink(c);
        }
        check();
        // Once model and files differ, later steps would only repeat the failure, so the first bad
        // step is the one reported.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "stopped at step " << step;
            return maxheight;
        }
    }
    EXPECT_EQ(phase, 4) << "the run ended before the last phase";
    return maxheight;
}

TEST(FilesRandom, ModelAgreesAfterEveryStep) {
    struct Case {
        int keylen;
        int target;
        int minheight;
    };
    for (const Case &c : {Case{8, 800, 3}, Case{12, 650, 3}, Case{20, 420, 3}, Case{32, 260, 3}}) {
        SCOPED_TRACE(c.keylen);
        // A fixed seed per key length, 1008 for a key of 8, repeats the same run with the same
        // standard library.
        Model m(c.keylen, 1000u + static_cast<unsigned>(c.keylen));
        // For a target of 800 the phases need about 2400 parent changes, near 6200 steps at 8 in
        // 20, so 32000 leaves ample room. The height bound keeps a run from passing on a tree too
        // flat to test deeper levels.
        EXPECT_GE(m.run(c.target, 40 * c.target), c.minheight);
    }
}

}  // namespace
