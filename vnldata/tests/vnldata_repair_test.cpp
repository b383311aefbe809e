// vnldata repair against what disks do to files: cut short anywhere, a
// misc.dat zeroed or lost, an index lost, a torn page, a file past 2 GiB;
// and against a healthy directory whose program removed records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "vnldata_fixture.h"

namespace vnl::datatest {
namespace {

constexpr int kVideoSize = 60;

// Collects column 0, which is the title of a video and the account of a customer. A file missing
// from the export gives an empty set, so all its keys then count as lost.
std::set<std::string> keys(const Export &e, const std::string &file) {
    std::set<std::string> out;
    if (e.count(file))
        for (const auto &row : e.at(file)) out.insert(row[0]);
    return out;
}

// Each test gets its own imported directory in base_, from which 12 customers have been removed,
// along with the export that a correct repair should lead back to.
class VnlDataRepair : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path in = tmp_.path() / "csv";
        // At most 20 of the 40 customers can have a transaction, so at least 20 are left from
        // which the 12 can be removed.
        const Export rows = rentalRows(23, 30, 40, 20);
        writeCsv(in, rows);
        base_ = tmp_.path() / "base";
        CommandResult r = vnldata({"import", RENTAL_VNL, base_.string(), "--from", in.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::set<std::string> all = keys(rows, "customer");
        // The program removes customers (those without transactions): their
        // records go on the free list, their keys out of the index.
        CommandResult removed = runCommand({START_PROBE, base_.string(), "remove-customers", "12"});
        ASSERT_EQ(removed.status, 0) << removed.out;
        // Exported after the removal, so the removed customers are not part of the expected data;
        // the difference from the generated keys tells which ones they were.
        healthy_ = export_(base_);
        for (const std::string &k : all)
            if (!keys(healthy_, "customer").count(k)) removed_.insert(k);
        // Later checks look for removed customers that come back, and with an empty set they would
        // pass without testing anything.
        ASSERT_EQ(removed_.size(), 12u);
    }

    // Each call writes to a new folder, so no CSV file of an earlier export can be read by
    // mistake. It returns a value, which rules out ASSERT here: a failed export is recorded and
    // gives an empty Export, and the caller goes on.
    Export export_(const fs::path &dir) {
        const fs::path out = tmp_.path() / ("out-" + std::to_string(++exports_));
        CommandResult r = vnldata({"export", RENTAL_VNL, dir.string(), "-o", out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.status == 0 ? readCsv(out) : Export{};
    }

    TempDir tmp_;
    fs::path base_;
    Export healthy_;
    std::set<std::string> removed_;
    int exports_ = 0;
};

TEST_F(VnlDataRepair, AHealthyDirectoryIsLeftAsItIs) {
    const auto before = snapshot(base_);
    CommandResult r = vnldata({"repair", RENTAL_VNL, base_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // Compared before the export and the start run on the directory, so a difference can only come
    // from the repair. EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(snapshot(base_) == before) << r.out;
    EXPECT_EQ(export_(base_), healthy_);
    EXPECT_EQ(runCommand({START_PROBE, base_.string()}).status, 0);
}

// One damage: what is done to the files of the directory.
struct Damage {
    std::string what;
    // Runs after damages() has returned, so the lambdas hold names and offsets by value.
    std::function<void(const fs::path &dir)> apply;
};

void cut(const fs::path &p, uintmax_t size) {
    fs::resize_file(p, size);
}

// Lists the damages without touching base; the file sizes measured there fit because each damage
// is applied to a fresh copy of it.
std::vector<Damage> damages(const fs::path &base) {
    std::vector<Damage> out;
    const std::map<std::string, int> records{{"video.dat", 60},       {"customer.dat", 116},
                                             {"transaction.dat", 44}, {"video.idx", 512},
                                             {"customer.idx", 512},   {"misc.dat", 4}};
    for (const auto &entry : records) {
        const std::string name = entry.first;
        const int unit = entry.second;
        const uintmax_t size = fs::file_size(base / name);
        for (int k = 0; k < 20; ++k) {
            // Anywhere, and on a record (page, word) boundary every other time.
            uintmax_t at = size * static_cast<uintmax_t>(k) / 20 + static_cast<uintmax_t>(k % 3);
            // For the 44 bytes of misc.dat, k = 1 gives 2 + 1 = 3 and cuts inside a word, while k
            // = 2 gives 4 + 2 = 6, rounded down to 4. k = 0 empties the file.
            if (k % 2 == 0) at -= at % static_cast<uintmax_t>(unit);
            // resize_file would lengthen a file when given a larger size, and a cut at the full
            // size would be no damage.
            if (at >= size) continue;
            out.push_back({name + " cut at " + std::to_string(at),
                           [name, at](const fs::path &d) { cut(d / name, at); }});
        }
    }
    out.push_back({"misc.dat zeroed", [](const fs::path &d) {
                       writeFile(d / "misc.dat", std::string(fs::file_size(d / "misc.dat"), '\0'));
                   }});
    out.push_back({"misc.dat missing", [](const fs::path &d) { fs::remove(d / "misc.dat"); }});
    for (const char *name : {"video.idx", "customer.idx"})
        out.push_back({std::string(name) + " missing", [name](const fs::path &d) { fs::remove(d / name); }});
    for (const char *name : {"video.dat", "customer.dat", "customer.idx", "transaction.dat"})
        for (int block : {0, 1, 3}) {
            // A torn write: a block of 512 bytes that never reached the disk.
            out.push_back({std::string(name) + " block " + std::to_string(block) + " torn",
                           [name, block](const fs::path &d) {
                               std::string bytes = readfile(d / name);
                               const size_t at = static_cast<size_t>(block) * 512;
                               // A file that ends before this block stays as it was, and the
                               // repair then meets an undamaged directory. A block that is only
                               // partly there is zeroed up to the end of the file, so the length
                               // never changes.
                               if (at >= bytes.size()) return;
                               std::fill(bytes.begin() + static_cast<long>(at),
                                         bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 512)),
                                         '\0');
                               writeFile(d / name, bytes);
                           }});
        }
    return out;
}

// Status 0 counts as mended and status 1 as refused; anything else stops the test. A refusal must
// leave every byte in place. A mended directory must pass check and a program's start, and may
// differ from the healthy data only where the repair's output says so.
TEST_F(VnlDataRepair, EachDamageIsMendedOrLeftWithNothingChangedAndEveryLossIsListed) {
    int mended = 0, refused = 0;
    for (const Damage &d : damages(base_)) {
        SCOPED_TRACE(d.what);
        const fs::path dir = tmp_.path() / "damaged";
        fs::remove_all(dir);
        // Backup folders lie beside the directory and carry its name. One left from the previous
        // damage would be compared with the wrong files below.
        for (const auto &e : fs::directory_iterator(tmp_.path()))
            if (e.path().filename().string().rfind("damaged.backup-", 0) == 0) fs::remove_all(e.path());
        fs::copy(base_, dir);
        d.apply(dir);
        // Taken after the damage: both a refusal and the backup are measured against the damaged
        // files, not the healthy ones.
        const auto before = snapshot(dir);
        CommandResult r = vnldata({"repair", RENTAL_VNL, dir.string()});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
        if (r.status == 1) {
            ++refused;
            EXPECT_TRUE(snapshot(dir) == before) << "a repair that cannot decide changes nothing\n" << r.out;
            continue;
        }
        ++mended;
        CommandResult checked = vnldata({"check", RENTAL_VNL, dir.string()});
        EXPECT_EQ(checked.status, 0) << checked.out << "\nrepair said:\n" << r.out;
        CommandResult started = runCommand({START_PROBE, dir.string()});
        EXPECT_EQ(started.status, 0) << started.out;
        const Export now = export_(dir);
        for (const char *file : {"video", "customer"}) {
            for (const std::string &k : keys(healthy_, file)) {
                if (!keys(now, file).count(k)) {
                    // The quotes are part of the search: acct7919 is also the beginning of
                    // acct79190 (customers 1 and 10), so a bare key could be found in the line of
                    // another.
                    EXPECT_NE(r.out.find("'" + k + "'"), std::string::npos)
                        << file << " '" << k << "' lost unlisted\n"
                        << r.out;
                }
            }
        }
        // A repair may bring a removed customer back, as long as it names the key.
        for (const std::string &k : removed_) {
            if (keys(now, "customer").count(k)) {
                EXPECT_NE(r.out.find("'" + k + "'"), std::string::npos)
                    << "removed customer '" << k << "' came back unlisted\n"
                    << r.out;
            }
        }
        // Transactions are only counted, because no column identifies one: several can share a
        // film. More rows than before are not judged here.
        const size_t had = healthy_.at("transaction").size(),
                     has = now.count("transaction") ? now.at("transaction").size() : 0;
        if (has < had) {
            EXPECT_NE(r.out.find("transaction.dat"), std::string::npos)
                << had - has << " transactions lost unlisted\n"
                << r.out;
        }
        // The backup holds the files as the damage left them.
        for (const auto &e : fs::directory_iterator(tmp_.path()))
            if (e.path().filename().string().rfind("damaged.backup-", 0) == 0) {
                auto saved = snapshot(e.path());
                // Files with .unplaced in their name are not among the damaged files, so they are
                // dropped before comparing. erase returns the next iterator, which keeps the loop
                // valid.
                for (auto it = saved.begin(); it != saved.end();)
                    it = it->first.find(".unplaced") != std::string::npos ? saved.erase(it) : std::next(it);
                auto expected = before;
                // The journal is taken out of both sides, so its presence or content does not
                // decide the comparison.
                expected.erase("misc.jnl");
                saved.erase("misc.jnl");
                EXPECT_TRUE(saved == expected) << "the backup holds the damaged files";
            }
    }
    std::printf("%d damages mended, %d left unchanged\n", mended, refused);
}

// When misc.dat's heads disagree with the chains they head, the start
// names misc.dat, not the record file whose chain it misreads.
TEST_F(VnlDataRepair, HeadsThatDisagreeWithTheirChainsNameMiscDat) {
    const struct {
        const char *what;
        // Half open: 20 to 24 zeroes the single 4-byte word at offset 20, and 0 to 44 the whole
        // file.
        size_t from, to;  // bytes of misc.dat zeroed
    } cases[] = {
        {"misc.dat zeroed", 0, 44},
        {"the video header zeroed", 28, 44},
        {"the customer's last record zeroed", 20, 24},
        {"the transaction's free list zeroed", 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = tmp_.path() / "heads";
        fs::remove_all(dir);
        fs::copy(base_, dir);
        std::string misc = readfile(dir / "misc.dat");
        // The offsets above fit only a misc.dat of this size, and the check also keeps the fill
        // within the string.
        ASSERT_EQ(misc.size(), 44u);
        std::fill(misc.begin() + static_cast<long>(c.from), misc.begin() + static_cast<long>(c.to), '\0');
        writeFile(dir / "misc.dat", misc);
        CommandResult started = runCommand({START_PROBE, dir.string()});
        EXPECT_EQ(started.status, 1) << started.out;
        // rfind from position 0 matches only at the very beginning, so this message must be the
        // first thing the program prints.
        EXPECT_EQ(started.out.rfind("Damaged data file misc.dat: ", 0), 0u) << started.out;
    }
}

// A data file past 2 GiB (sparse: a stretch of zero bytes after the
// records) is read where it lies: no read out of bounds, and what a
// program cannot reach is dropped and said.
TEST_F(VnlDataRepair, AFilePastTwoGibibytesIsReadInBounds) {
    const fs::path dir = tmp_.path() / "big";
    fs::copy(base_, dir);
    // The length before the file grows is the one the repair has to bring it back to.
    const uintmax_t records = fs::file_size(dir / "video.dat");
    // 2,200,000,000 lies above 2^31 (2,147,483,648), so a signed 32-bit offset cannot reach the
    // end. The u suffixes matter, as the product would overflow an int but fits in 32 unsigned
    // bits.
    fs::resize_file(dir / "video.dat", 2200u * 1000u * 1000u);
    CommandResult checked = vnldata({"check", RENTAL_VNL, dir.string()});
    EXPECT_EQ(checked.status, 1) << checked.out;
    // In a build with the address sanitizer, a read out of bounds puts this word in the output;
    // the status alone would not tell it from damage that was found.
    EXPECT_EQ(checked.out.find("AddressSanitizer"), std::string::npos) << checked.out;
    CommandResult r = vnldata({"repair", RENTAL_VNL, dir.string()});
    EXPECT_EQ(r.out.find("AddressSanitizer"), std::string::npos) << r.out;
    ASSERT_EQ(r.status, 0) << r.out;
    // Both messages are required: one for zero records that are dropped, the other for the stretch
    // beyond a program's reach.
    EXPECT_NE(r.out.find("records of zero bytes on no list dropped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("past the last position a program can reach"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(dir / "video.dat"), records);
    EXPECT_EQ(export_(dir), healthy_);
    // The backup keeps the file as it was, and as sparse.
    for (const auto &e : fs::directory_iterator(tmp_.path()))
        if (e.path().filename().string().rfind("big.backup-", 0) == 0) {
            // Only the length is compared; a snapshot would read more than 2 GB into memory.
            EXPECT_EQ(fs::file_size(e.path() / "video.dat"), 2200u * 1000u * 1000u);
            fs::remove_all(e.path());
        }
}

}  // namespace
}  // namespace vnl::datatest
