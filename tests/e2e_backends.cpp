/*
 * Ties a test's data directories to PostgreSQL databases and compares the two after the programs
 * end. In the server case SetUp registers the fixture through setServerSide; conninfo() then hands
 * out a database per directory, and ended() looks it up again in the shared databases_ map. So
 * conninfo() has to come first for each directory.
 */
#include "e2e_backends.h"

#include "read_file.h"

namespace fs = std::filesystem;

namespace vnl::e2e {

std::string backendName(const ::testing::TestParamInfo<Backend> &info) {
    return info.param == Backend::files ? "files" : "server";
}

void PrintTo(Backend backend, std::ostream *os) {
    *os << (backend == Backend::files ? "files" : "server");
}

std::map<std::string, std::string> exportCsv(const fs::path &dir, const std::string &database,
                                             const fs::path &out) {
    std::vector<std::string> argv = {VNLDATA_EXE, "export", RENTAL_VNL};
    if (database.empty())
        argv.push_back(dir.string());
    else
        argv.insert(argv.end(), {"--database", database});
    argv.insert(argv.end(), {"-o", out.string()});
    std::string output;
    // EXPECT, since ASSERT cannot be used in a function returning a value; after a failed export
    // the files are still read.
    EXPECT_EQ(runCommand(argv, &output), 0) << output;
    std::map<std::string, std::string> files;
    for (const char *f : {"video.csv", "customer.csv", "transaction.csv"})
        files[f] = vnl::test::readfile(out / f);
    return files;
}

void RentalOnBackends::SetUp() {
    if (GetParam() != Backend::server) return;
    VNL_NEED_PG_SERVER();
    setServerSide(this);
}

void RentalOnBackends::TearDown() {
    // Unregistered before the databases go, and in the files case too, where it was not set here.
    setServerSide(nullptr);
    databases_.clear();
}

std::string RentalOnBackends::conninfo(const fs::path &dir) {
    // A new directory gets a null entry, filled just below; later calls with the same path reuse
    // that database.
    auto &db = databases_[dir];
    if (!db) db = std::make_unique<vnl::test::PgDatabase>();
    // The owner's role: the program builds the tables on its first start.
    return db->ownerConninfo();
}

void RentalOnBackends::ended(const fs::path &dir) {
    // at() throws std::out_of_range for a directory conninfo() has not seen.
    const std::string database = databases_.at(dir)->clerkConninfo();
    TempDir out("vnl-rental-exports");
    const auto fromfiles = exportCsv(dir, "", out.path() / "files");
    const auto fromserver = exportCsv(dir, database, out.path() / "server");
    // Both maps hold the same three names, so at(file) finds its entry.
    for (const auto &[file, text] : fromfiles)
        EXPECT_EQ(fromserver.at(file), text) << file << " of the database differs from the directory's";
    std::string output;
    EXPECT_EQ(runCommand({VNLDATA_EXE, "check", RENTAL_VNL, "--database", database}, &output), 0) << output;
}

}  // namespace vnl::e2e
