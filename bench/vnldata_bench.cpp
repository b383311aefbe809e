// vnldata_bench [RECORDS] - time of `vnldata check`, `vnldata export` and the
// integrity walk a program runs at start (startwalk_probe) on a
// rental data directory of RECORDS records (default 1000000: 40% videos, 10%
// customers, 50% transactions of a customer), against the sqlite3 shell on
// a database of the same rows (each key a NOCASE primary key, the
// transactions indexed by customer): `PRAGMA integrity_check` and a CSV
// export with `.mode csv`. Each is measured at a quarter of the records and
// at all of them, and reported in seconds per 100000 records, so that the
// growth with the data shows beside the ratio to the peer. The peak resident
// memory (VmHWM) and CPU time of `vnldata check` and of the start walk are
// printed beside them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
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

// One command run by the shell (which runs a simple command in its own
// process): its wall and CPU time and its peak resident memory.
struct Run {
    double seconds = 0, cpu = 0;
    long peakkb = 0;
};

Run run(const std::string &command) {
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.peakkb = ru.ru_maxrss;
    return r;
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
    Run checkrun, startrun, integrityrun;
    uintmax_t databytes = 0;  // the data directory's files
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
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) t.databytes += e.file_size();
    t.checkrun = run(std::string(VNLDATA_EXE) + " check " + RENTAL_VNL + " " + q(dir) + " >/dev/null");
    t.startrun = run(std::string(STARTWALK_EXE) + " " + RENTAL_VNL + " " + q(dir));
    t.check = t.checkrun.seconds;
    t.startwalk = t.startrun.seconds;
    t.exportcsv = timed(std::string(VNLDATA_EXE) + " export " + RENTAL_VNL + " " + q(dir) + " -o " + q(out));
    t.integrityrun = run("sqlite3 " + q(db) + " 'PRAGMA integrity_check' >/dev/null");
    t.integrity = t.integrityrun.seconds;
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
        const Run &peer = t.integrityrun;
        std::printf(
            "%8ld records  check      peak %ld kB, CPU %.3f s / integrity_check %ld kB, %.3f s (files "
            "%.1f MB)\n",
            n, t.checkrun.peakkb, t.checkrun.cpu, peer.peakkb, peer.cpu,
            static_cast<double>(t.databytes) / 1e6);
        std::printf("%8ld records  start walk peak %ld kB, CPU %.3f s / integrity_check %ld kB, %.3f s\n", n,
                    t.startrun.peakkb, t.startrun.cpu, peer.peakkb, peer.cpu);
        std::printf("%8ld records  export %.3f s / .mode csv       %.3f s = %.2f\n", n, t.exportcsv * per,
                    t.sqlitecsv * per, t.exportcsv / t.sqlitecsv);
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
