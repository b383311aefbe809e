// Corruption campaign: a populated rental data directory is damaged at
// random (byte flips in headers, links, index pages and records;
// truncations; swapped files; zeroed misc.dat) and an ordinary session runs
// on it. The rental program is the generated one, linked with the scripted
// keyboard and run in a child process with a time limit. Every run must
// either stop with a message naming a data file, or end with files that
// the integrity walk finds whole and every record that was there before the
// damage still found under its own key.
//
// Some damage is no damage to the files: a flipped byte in a field that is
// not a key is simply another value, and a flip in the unused part of an
// index page changes nothing that is read. Such a run ends clean; its
// records are compared with their contents after the damage (and counted
// apart when a value the session kept differs from the one before it).
// A stop is counted apart when the session wrote before it (a stop at
// start writes nothing). Every other outcome fails the test: a hang, a crash, a stop whose message
// names no data file, a record lost or overwritten, and a run that ends
// with damage the walk finds, whether it grew or was left as it was.
//
// VNL_CORRUPTION_RUNS sets the number of runs (default 150; the `slow`
// campaign runs 1000).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_datafiles.h"
#include "e2e_rental.h"
#include "files_check.h"
#include "platform_script.h"
#include "read_file.h"

extern "C" int rental_main(void);

namespace fs = std::filesystem;
using namespace vnl::e2e;

namespace {

constexpr int kEnter = 13, kEsc = 27, kEnd = 0x4F00;
constexpr int kTimeLimit = 10;  // seconds; a run that takes longer hangs

using Bytes = std::vector<unsigned char>;

void writefile(const fs::path &p, const Bytes &b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Keys {
    std::vector<int> k;
    Keys &type(const std::string &s) {
        for (char c : s) k.push_back(static_cast<unsigned char>(c));
        return *this;
    }
    Keys &key(int c) {
        k.push_back(c);
        return *this;
    }
};

struct Outcome {
    int status = 0;  // exit status, or -signal
    std::string output;
};

// Runs the rental program in `dir` on the keys; any key wait after the
// script is an Esc, so every session ends.
Outcome runrental(const fs::path &dir, std::vector<int> keys) {
    for (int i = 0; i < 200; ++i) keys.push_back(kEsc);
    const fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
    std::fflush(stdout);  // else the child writes what this process has buffered into its output
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(90);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        alarm(kTimeLimit);
        vnl::script::setkeys(keys);
        try {
            const int rc = rental_main();
            std::fflush(stdout);
            _exit(rc);
        } catch (const vnl::script::OutOfKeys &) {
            std::fflush(stdout);
            _exit(91);
        }
    }
    int st = 0;
    waitpid(child, &st, 0);
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    // _exit skips what a program's exit does after its last key wait: retire
    // the journal of its last change. Done here, so that a later damage of
    // the files is not undone by the next start replaying that change.
    if (r.status == 0) fs::remove(dir / "misc.jnl");
    const Bytes b = vnl::test::readbytes(out);
    r.output.assign(b.begin(), b.end());
    fs::remove(out);
    return r;
}

const char *kTitles[] = {"Alien",   "Brazil",    "Casablanca", "Dune",   "Eraserhead", "Fargo",
                         "Gandhi",  "Heat",      "Ikiru",      "Jaws",   "Kes",        "Laura",
                         "Memento", "Nosferatu", "Oldboy",     "Psycho", "Quills",     "Rashomon"};
const char *kAccounts[] = {"Adams", "Baker", "Clark", "Davis", "Evans", "Frost", "Green"};

std::vector<int> populatekeys() {
    Keys k;
    for (const char *t : kTitles)
        k.type("VA").type(t).key(kEnter).type("Drama").key(kEnter).type("4").key(kEsc).key(kEsc);
    for (const char *a : kAccounts)
        k.type("CA")
            .type(a)
            .key(kEnter)
            .type(std::string(a) + " Smith")
            .key(kEnter)
            .type("1 High St")
            .key(kEsc)
            .key(kEsc);
    for (const char *a : kAccounts) {
        k.type("TE").type(a).key(kEnter);
        for (int i = 0; i < 3; ++i)
            k.type(std::string("Film ") + char('A' + i)).key(kEnter).key(kEnter).type("L").key(kEnter);
        k.key(kEsc).key(kEsc);
    }
    // Two videos removed, so that the video file has a free list.
    k.type("VR").type("Fargo").key(kEnter).type("Y").key(kEsc);
    k.type("VR").type("Heat").key(kEnter).type("Y").key(kEsc);
    return k.k;
}

// The session run on a damaged directory: add, edit, list to the end,
// remove, add.
std::vector<int> sessionkeys() {
    Keys k;
    k.type("VA").type("Zardoz").key(kEnter).type("SciFi").key(kEnter).type("2").key(kEsc).key(kEsc);
    k.type("VE").type("Dune").key(kEnter).type("Epic").key(kEsc).key(kEsc);
    k.type("TE")
        .type("Clark")
        .key(kEnter)
        .key(kEnd)
        .key(kEnter)
        .key(kEnter)
        .type("Film Z")
        .key(kEnter)
        .key(kEnter)
        .type("R")
        .key(kEnter)
        .key(kEsc)
        .key(kEsc);
    k.type("VR").type("Jaws").key(kEnter).type("Y").key(kEsc);
    k.type("CA").type("Young").key(kEnter).type("Young Smith").key(kEsc).key(kEsc);
    return k.k;
}

const char *kRemovedBySession = "Jaws";

const RecordFile *const kFiles[] = {&kVideo, &kCustomer, &kTransaction};
const char *kNames[] = {"misc.dat",     "video.dat",    "video.idx",
                        "customer.dat", "customer.idx", "transaction.dat"};

// The contents of a record a session does not change: the key and data
// fields of a video; the key and address fields of a customer.
std::string contents(const RecordFile &f, const Record &r) {
    std::string s(r.bytes.begin() + 8, r.bytes.end());
    if (&f == &kCustomer) s.erase(20, 8);  // transactionfirst/last change with the list
    return s;
}

// Key -> contents, keys in the index's order (A-Z folded to a-z): a record
// whose index entry differs from its key in case only is found under it.
struct KeyOrder {
    bool operator()(const std::string &a, const std::string &b) const { return compareKeys(a, b) < 0; }
};
using Readable = std::map<std::string, std::string, KeyOrder>;

// Key -> contents of every record the index finds and that carries its key.
Readable readable(const fs::path &dir, const RecordFile &f) {
    DataDir d(dir);
    Readable out;
    const Bytes dat = vnl::test::readbytes(dir / (f.name + ".dat"));
    for (const auto &[key, pos] : d.indexEntries(f)) {
        if (pos < 0 || pos % f.recordSize != 0 || size_t(pos) + size_t(f.recordSize) > dat.size()) continue;
        Record r{pos, Bytes(dat.begin() + pos, dat.begin() + pos + f.recordSize)};
        if (compareKeys(r.text(8, f.keyLength), key) != 0) continue;
        out[key] = contents(f, r);
    }
    return out;
}

// What the integrity walk finds damaged in the directory (milder,
// "suspicious" findings are not counted).
std::vector<std::string> problems(const fs::path &dir) {
    vnl::files::WalkLayout layout;
    for (const RecordFile *f : kFiles)
        layout.files.push_back({f->name, f->recordSize, f->headerOffset, f->keyOffset, f->keyLength});
    layout.links.push_back(
        vnl::files::childlayout("customer", "transaction", transaction_at::customerptr, customer_at::first));
    std::vector<std::string> out;
    for (const auto &p : vnl::files::checkdirectory(dir.string(), layout))
        if (p.severity == vnl::files::Severity::damage) out.push_back(vnl::files::describe(p));
    return out;
}

// One random damage of the directory; returns what was done.
std::string corrupt(const fs::path &dir, std::mt19937 &rng) {
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const std::string name = kNames[pick(6)];
    const fs::path p = dir / name;
    Bytes b = vnl::test::readbytes(p);
    switch (pick(7)) {
        case 0: {  // zeroed misc.dat
            Bytes m = vnl::test::readbytes(dir / "misc.dat");
            std::fill(m.begin(), m.end(), 0);
            writefile(dir / "misc.dat", m);
            return "misc.dat zeroed";
        }
        case 1: {  // truncation
            if (b.empty()) return "nothing (" + name + " empty)";
            const size_t n = size_t(pick(int(b.size())));
            b.resize(n);
            writefile(p, b);
            return name + " truncated to " + std::to_string(n);
        }
        case 2: {  // two files swapped
            const std::string other = kNames[pick(6)];
            const Bytes o = vnl::test::readbytes(dir / other);
            writefile(dir / other, b);
            writefile(p, o);
            return name + " swapped with " + other;
        }
        case 3: {  // a link or header value set to a plausible wrong position
            if (b.size() < 4) return "nothing (" + name + " too short)";
            const size_t at = size_t(pick(int(b.size() / 4))) * 4;
            const int32_t v = std::uniform_int_distribution<int32_t>(-2, int32_t(b.size()) + 64)(rng);
            std::memcpy(&b[at], &v, 4);
            writefile(p, b);
            return name + " value at " + std::to_string(at) + " set to " + std::to_string(v);
        }
        default: {  // byte flips
            if (b.empty()) return "nothing (" + name + " empty)";
            std::string what = name + " bytes flipped at";
            for (int i = 0, n = 1 + pick(3); i < n; ++i) {
                const size_t at = size_t(pick(int(b.size())));
                b[at] ^= static_cast<unsigned char>(1 << pick(8));
                what += " " + std::to_string(at);
            }
            writefile(p, b);
            return what;
        }
    }
}

// The verdict on a run that ended with status 0: every record readable
// before the damage (but the ones the session removes or edits) is readable
// under its key, with the contents it had after the damage, and the walk
// finds nothing.
std::string endedclean(const fs::path &d, const Readable (&before)[2], const Readable (&damaged)[2],
                       size_t problemsbefore) {
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        const Readable after = readable(d, *kFiles[i]);
        for (const auto &[key, data] : before[i]) {
            if (i == 0 && compareKeys(key, padded(kRemovedBySession, 20)) == 0) continue;
            if (i == 0 && compareKeys(key, padded("Dune", 20)) == 0) continue;  // edited
            const auto it = after.find(key);
            const auto was = damaged[i].find(key);
            if (it == after.end()) return "record lost: " + key;
            if (was == damaged[i].end() || it->second != was->second) return "record overwritten: " + key;
            changed = changed || data != was->second;
        }
    }
    const std::vector<std::string> left = problems(d);
    if (left.size() > problemsbefore) return "damage grew: " + ::testing::PrintToString(left);
    if (!left.empty()) return "ran on, damage left as it was: " + ::testing::PrintToString(left);
    return changed ? "clean, a value changed by the damage" : "clean";
}

// The data files' bytes.
std::map<std::string, Bytes> snapshot(const fs::path &dir) {
    std::map<std::string, Bytes> out;
    for (const char *n : kNames) out[n] = vnl::test::readbytes(dir / n);
    return out;
}

bool namesafile(const std::string &output) {
    for (const char *n : kNames)
        if (output.find(n) != std::string::npos) return true;
    return false;
}

class CorruptionCampaign : public ::testing::Test {
  protected:
    vnl::test::TempDir tmp_{"vnl-corruption"};
};

TEST_F(CorruptionCampaign, DamageStopsWithAMessageOrLeavesEveryRecordWhole) {
    const fs::path good = tmp_.path() / "good";
    fs::create_directory(good);
    const Outcome pop = runrental(good, populatekeys());
    ASSERT_EQ(pop.status, 0) << pop.output;
    ASSERT_TRUE(problems(good).empty()) << ::testing::PrintToString(problems(good));
    Readable before[2];
    for (int i = 0; i < 2; ++i) before[i] = readable(good, *kFiles[i]);
    ASSERT_EQ(before[0].size(), std::size(kTitles) - 2);
    ASSERT_EQ(before[1].size(), std::size(kAccounts));
    // Three transactions each, and the blank row RETURN on the last field appends.
    ASSERT_EQ(DataDir(good).chain(kTransaction).size(), 4 * std::size(kAccounts));

    // The session on the sound directory ends cleanly.
    {
        const fs::path d = tmp_.path() / "sound";
        fs::copy(good, d);
        const std::map<std::string, Bytes> damagedfiles = snapshot(d);
        const Outcome r = runrental(d, sessionkeys());
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(problems(d).empty()) << ::testing::PrintToString(problems(d));
        ASSERT_EQ(readable(d, kVideo).count(padded("Zardoz", 20)), 1u);
    }

    const char *env = std::getenv("VNL_CORRUPTION_RUNS");
    const int runs = env ? std::atoi(env) : 150;
    std::map<std::string, int> counts;
    std::vector<std::string> failures;
    for (int seed = 1; seed <= runs; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        const fs::path d = tmp_.path() / ("run" + std::to_string(seed));
        fs::copy(good, d);
        const std::string what = corrupt(d, rng);
        const std::vector<std::string> problemsbefore = problems(d);
        Readable damaged[2];
        for (int i = 0; i < 2; ++i) damaged[i] = readable(d, *kFiles[i]);
        const std::map<std::string, Bytes> damagedfiles = snapshot(d);
        const Outcome r = runrental(d, sessionkeys());
        std::string verdict;
        if (r.status == -SIGALRM) {
            verdict = "hang";
        } else if (r.status < 0 || r.status > 1) {
            verdict = "crash";
        } else if (r.status == 1) {
            verdict = !namesafile(r.output)         ? "stopped, no file named"
                      : snapshot(d) == damagedfiles ? "stopped, file named"
                                                    : "stopped, file named, after writing";
        } else {
            verdict = endedclean(d, before, damaged, problemsbefore.size());
        }
        ++counts[verdict.substr(0, verdict.find(':'))];
        if (!verdict.starts_with("stopped, file named") && !verdict.starts_with("clean"))
            failures.push_back("seed " + std::to_string(seed) + " (" + what + "): " + verdict + "\n" +
                               r.output);
        fs::remove_all(d);
    }
    std::string summary;
    for (const auto &[verdict, n] : counts) summary += "  " + verdict + ": " + std::to_string(n) + "\n";
    std::printf("%d corrupted runs:\n%s", runs, summary.c_str());
    EXPECT_TRUE(failures.empty()) << summary << ::testing::PrintToString(failures);
}

}  // namespace
