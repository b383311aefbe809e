// vnldata_bench [RECORDS] - time of `vnldata check`, `vnldata export` and the
// integrity walk a program runs at start (startwalk_probe) on a
// rental data directory of RECORDS records (default 1000000: 40% videos, 10%
// customers, 50% transactions of a customer), against the sqlite3 shell on
// a database of the same rows (each key a NOCASE primary key, the
// transactions indexed by customer): `PRAGMA integrity_check` and a CSV
// export with `.mode csv`. Each is measured at a quarter of the records and
// at all of them, and reported in seconds per 100000 records, so that the
// growth with the data shows beside the ratio to the peer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double timed(const std::string &command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string q(const fs::path &p) {
    return "'" + p.string() + "'";
}

void writecsv(const fs::path &dir, long records) {
    fs::create_directories(dir);
    std::mt19937 rng(42);
    const long videos = records * 4 / 10, customers = records / 10,
               transactions = records - videos - customers;
    std::ofstream v(dir / "video.csv"), c(dir / "customer.csv"), t(dir / "transaction.csv");
    v << "title,category,copies,instock,charge,released\r\n";
    for (long i = 0; i < videos; ++i)
        v << "\"Film " << i << "\",\"Category " << rng() % 50 << "\"," << rng() % 100 << "," << rng() % 100
          << "," << rng() % 100 << "." << 10 + rng() % 90 << ",\"" << 10 + rng() % 18 << ".0" << 1 + rng() % 9
          << "." << 10 + rng() % 90 << "\"\r\n";
    c << "account,fullname,address1,address2,address3\r\n";
    for (long i = 0; i < customers; ++i)
        c << "\"acct" << i << "\",\"Customer " << i << "\",\"" << i << " High Street\",\"Town\",\"\"\r\n";
    t << "film,transdate,kind,@customer\r\n";
    for (long i = 0; i < transactions; ++i)
        t << "\"Film " << rng() % videos << "\",\"0" << 1 + rng() % 9 << ".11.99\",\"R\",\"acct"
          << rng() % customers << "\"\r\n";
}

struct Times {
    double check, exportcsv, integrity, sqlitecsv, startwalk;
};

Times measure(const fs::path &work, long records) {
    const fs::path csv = work / "csv", dir = work / "data", db = work / "rental.db", out = work / "out";
    fs::remove_all(work);
    fs::create_directories(out);
    writecsv(csv, records);
    timed(std::string(VNLDATA_EXE) + " import " + RENTAL_VNL + " " + q(dir) + " --from " + q(csv) +
          " >/dev/null");
    const fs::path script = work / "load.sql";
    std::ofstream(script)
        << "CREATE TABLE video(title TEXT PRIMARY KEY COLLATE NOCASE, category, copies, instock, "
           "charge, released);\n"
           "CREATE TABLE customer(account TEXT PRIMARY KEY COLLATE NOCASE, fullname, address1, "
           "address2, address3);\n"
           "CREATE TABLE trans(film, transdate, kind, customer);\n"
           "CREATE INDEX trans_customer ON trans(customer);\n"
           ".import --csv --skip 1 "
        << (csv / "video.csv").string() << " video\n.import --csv --skip 1 "
        << (csv / "customer.csv").string() << " customer\n.import --csv --skip 1 "
        << (csv / "transaction.csv").string() << " trans\n";
    timed("sqlite3 " + q(db) + " < " + q(script));
    Times t{};
    t.check = timed(std::string(VNLDATA_EXE) + " check " + RENTAL_VNL + " " + q(dir) + " >/dev/null");
    t.startwalk = timed(std::string(STARTWALK_EXE) + " " + RENTAL_VNL + " " + q(dir));
    t.exportcsv = timed(std::string(VNLDATA_EXE) + " export " + RENTAL_VNL + " " + q(dir) + " -o " + q(out));
    t.integrity = timed("sqlite3 " + q(db) + " 'PRAGMA integrity_check' >/dev/null");
    t.sqlitecsv =
        timed("cd " + q(out) + " && sqlite3 -csv -header " + q(db) +
              " '.once video.sql.csv' 'SELECT * FROM video' '.once customer.sql.csv' 'SELECT * FROM "
              "customer' '.once trans.sql.csv' 'SELECT * FROM trans'");
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (records < 1000) {
        std::fprintf(stderr, "usage: vnldata_bench [RECORDS >= 1000]\n");
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / ("vnldata_bench." + std::to_string(getpid()));
    std::printf("seconds per 100000 records (vnldata / sqlite3 = ratio)\n");
    for (long n : {records / 4, records}) {
        const Times t = measure(work, n);
        const double per = 100000.0 / static_cast<double>(n);
        std::printf("%8ld records  check  %.3f s / integrity_check %.3f s = %.2f\n", n, t.check * per,
                    t.integrity * per, t.check / t.integrity);
        std::printf("%8ld records  start walk %.3f s / integrity_check %.3f s = %.2f\n", n, t.startwalk * per,
                    t.integrity * per, t.startwalk / t.integrity);
        std::printf("%8ld records  export %.3f s / .mode csv       %.3f s = %.2f\n", n, t.exportcsv * per,
                    t.sqlitecsv * per, t.exportcsv / t.sqlitecsv);
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
