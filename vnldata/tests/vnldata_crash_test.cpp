// The commands that rewrite a data directory (repair, migrate, import),
// killed at every call that changes a file and at random instants, and run
// out of disk space: afterwards the next command and a program's start
// find either the old data or the new, whole, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "vnldata_fixture.h"

namespace vnl::datatest {
namespace {

long envnumber(const char *name, long fallback) {
    const char *s = std::getenv(name);
    return s ? std::atol(s) : fallback;
}

struct Outcome {
    int status = -1;  // exit status, -1 when killed
    std::string out;
};

// Runs argv with extra environment; when `killafter` is not negative the
// process gets SIGKILL after that many microseconds.
Outcome run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
            long killafter = -1) {
    TempDir tmp;
    const fs::path log = tmp.path() / "out";
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // Under the address sanitizer the shim comes before its runtime.
        if (env.count("LD_PRELOAD")) setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        std::FILE *f = std::fopen(log.c_str(), "w");
        if (!f) _exit(91);
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(92);
    }
    if (killafter >= 0) {
        usleep(static_cast<useconds_t>(killafter));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readfile(log);
    return o;
}

// The files a program reads, by name: everything in the directory but the
// journal (empty whenever a command or a start is done with it).
std::map<std::string, std::string> datafiles(const fs::path &dir) {
    if (!fs::is_directory(dir)) return {};
    auto files = snapshot(dir);
    files.erase("misc.jnl");
    return files;
}

// One command that rewrites a directory: how its directory starts out, and
// how it is run.
struct Rewrite {
    const char *name;
    std::function<void(const fs::path &template_, const fs::path &dir)> prepare;
    std::function<std::vector<std::string>(const fs::path &dir)> args;
};

class VnlDataCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        // A small directory whose repair changes something: one record's
        // prev link broken.
        const fs::path in = tmp_.path() / "csv";
        writeCsv(in, rentalRows(17, 12, 6, 10));
        healthy_ = tmp_.path() / "healthy";
        ASSERT_EQ(vnldata({"import", RENTAL_VNL, healthy_.string(), "--from", in.string()}).status, 0);
        damaged_ = tmp_.path() / "damaged";
        fs::copy(healthy_, damaged_);
        std::string videos = readfile(damaged_ / "video.dat");
        const int32_t wrong = 2 * 60;
        std::memcpy(videos.data() + 5 * 60 + 4, &wrong, 4);
        writeFile(damaged_ / "video.dat", videos);
        changed_ = tmp_.path() / "changed.vnl";
        std::string text = readfile(RENTAL_VNL);
        text.replace(text.find("str 20 category"), 15, "str 30 category");
        writeFile(changed_, text);
        csv_ = in;
    }

    std::vector<Rewrite> rewrites() {
        auto copyof = [](const fs::path &from) {
            return [from](const fs::path &, const fs::path &dir) { fs::copy(from, dir); };
        };
        return {
            {"repair", copyof(damaged_),
             [](const fs::path &dir) {
                 return std::vector<std::string>{VNLDATA_EXE, "repair", RENTAL_VNL, dir.string()};
             }},
            {"migrate", copyof(healthy_),
             [this](const fs::path &dir) {
                 return std::vector<std::string>{VNLDATA_EXE, "migrate", RENTAL_VNL, changed_.string(),
                                                 dir.string()};
             }},
            {"import", [](const fs::path &, const fs::path &) {},
             [this](const fs::path &dir) {
                 return std::vector<std::string>{VNLDATA_EXE,  "import", RENTAL_VNL,
                                                 dir.string(), "--from", csv_.string()};
             }},
        };
    }

    // What comes after a crash: a command that only reads (it must change
    // nothing), then what a user does next: for an import the same import
    // again, then a program's start. The data files then, and what the
    // start said; `trouble` notes what is never right.
    struct After {
        std::map<std::string, std::string> files;
        int start = -1;
        std::string said;  // what settling a rewrite cut short said it kept: "old", "new" (empty: none was)
        bool operator==(const After &o) const { return files == o.files && start == o.start; }
    };
    After aftermath(const Rewrite &r, const fs::path &dir, std::string &trouble) {
        trouble.clear();
        // The directory and the folder of a rewrite under way, if any.
        auto everything = [&] {
            std::map<std::string, std::string> all;
            if (fs::is_directory(dir)) all = snapshot(dir);
            if (fs::is_directory(dir / ".vnldata-new"))
                for (const auto &[name, bytes] : snapshot(dir / ".vnldata-new"))
                    all[".vnldata-new/" + name] = bytes;
            return all;
        };
        const auto before = everything();
        Outcome looked = run({VNLDATA_EXE, "check", RENTAL_VNL, dir.string()});
        if (everything() != before) trouble += "check changed the directory\n" + looked.out;
        if (looked.status < 0 || looked.status > 2) trouble += "check: " + looked.out;
        if (std::string(r.name) == "import") {
            Outcome again = run(r.args(dir));
            if (again.status != 0 && again.out.find("already holds") == std::string::npos)
                trouble += "import again: " + again.out;
        }
        // A program of the rental description: it refuses the old data of
        // a repair (damaged) and the new of a migration (another layout).
        Outcome start = run({START_PROBE, dir.string()});
        if (start.status != 0 && start.status != 1) trouble += "start: " + start.out;
        After after{datafiles(dir), start.status, ""};
        // A rewrite cut short that the read-only check found is settled by
        // the start, which says which way (an import run again builds the
        // new data whichever way it went).
        if (looked.out.find("by vnldata was cut short") != std::string::npos &&
            std::string(r.name) != "import") {
            after.said = start.out.find("before it took effect") != std::string::npos  ? "old"
                         : start.out.find("after it took effect") != std::string::npos ? "new"
                                                                                       : "nothing";
        }
        return after;
    }

    // Runs a command killed as `env` or `delay` say and checks what it
    // left: "old", "new", "mixed" or "unreadable" (detail says why).
    std::string trial(const Rewrite &r, const After &old, const After &fresh,
                      const std::map<std::string, std::string> &env, long delay, std::string &detail) {
        const fs::path work = tmp_.path() / "work", dir = work / "data";
        fs::remove_all(work);
        fs::create_directories(work);
        r.prepare({}, dir);
        run(r.args(dir), env, delay);
        std::string trouble;
        const After now = aftermath(r, dir, trouble);
        // A backup folder that is not named incomplete holds the old files.
        for (const auto &e : fs::directory_iterator(work)) {
            const std::string name = e.path().filename().string();
            if (name.find(".backup-") == std::string::npos) continue;
            if (name.size() > 11 && name.compare(name.size() - 11, 11, "-incomplete") == 0) continue;
            auto saved = datafiles(e.path());
            for (auto it = saved.begin(); it != saved.end();)
                it = it->first.find(".unplaced") != std::string::npos ? saved.erase(it) : std::next(it);
            if (saved != datafiles(tmp_.path() / "oldcopy"))
                trouble += "backup " + name + " is not the old files\n";
        }
        bool incomplete = false;
        for (const auto &e : fs::directory_iterator(work))
            incomplete |= e.path().filename().string().find("-incomplete") != std::string::npos;
        // The next rewriting command names a backup whose copy was cut short.
        if (incomplete && std::string(r.name) != "import") {
            Outcome next = run({VNLDATA_EXE, "repair", RENTAL_VNL, dir.string()});
            if (next.out.find("is an incomplete backup") == std::string::npos)
                trouble += "an incomplete backup not named:\n" + next.out;
        }
        detail = trouble;
        if (!trouble.empty()) return "unreadable";
        const std::string kept = now == fresh ? "new" : now == old ? "old" : "";
        if (!kept.empty() && !now.said.empty() && now.said != kept) {
            detail = "the next command said it kept the " + now.said + " data, the files hold the " + kept;
            return "unreadable";
        }
        if (!kept.empty()) return kept;
        detail = "start " + std::to_string(now.start) + ", files:";
        for (const auto &[name, bytes] : now.files)
            detail += " " + name +
                      (fresh.files.count(name) && fresh.files.at(name) == bytes ? "(new)"
                       : old.files.count(name) && old.files.at(name) == bytes   ? "(old)"
                                                                                : "(?)");
        return "mixed";
    }

    TempDir tmp_;
    fs::path healthy_, damaged_, changed_, csv_;
};

TEST_F(VnlDataCrash, AKillAtAnyCallOrInstantLeavesTheOldDataOrTheNew) {
    const long stride = envnumber("VNL_KILL_STRIDE", 7), randoms = envnumber("VNL_RANDOM_KILLS", 30);
    std::mt19937 random(20261219);
    long trials = 0;
    for (const Rewrite &r : rewrites()) {
        SCOPED_TRACE(r.name);
        // The old state and the new one, each after the same aftermath.
        const fs::path oldcopy = tmp_.path() / "oldcopy";
        fs::remove_all(oldcopy);
        r.prepare({}, oldcopy);
        fs::create_directories(oldcopy);
        const fs::path work = tmp_.path() / "work", dir = work / "data";
        fs::remove_all(work);
        fs::create_directories(work);
        r.prepare({}, dir);
        const fs::path counted = tmp_.path() / "count";
        fs::remove(counted);
        const auto t0 = std::chrono::steady_clock::now();
        Outcome whole = run(r.args(dir), {{"LD_PRELOAD", KILL_SHIM}, {"VNL_KILL_COUNT", counted.string()}});
        const long took = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                .count());
        ASSERT_LE(whole.status, 1) << whole.out;
        std::string trouble;
        const After fresh = aftermath(r, dir, trouble);
        ASSERT_EQ(trouble, "");
        After old;
        if (std::string(r.name) != "import") {
            const fs::path o = tmp_.path() / "oldstate";
            fs::remove_all(o);
            r.prepare({}, o);
            old = aftermath(r, o, trouble);
            ASSERT_EQ(trouble, "");
            ASSERT_NE(old, fresh) << "the command must change the files";
        }
        const long calls = std::atol(readfile(counted).c_str());
        ASSERT_GT(calls, 10) << "the shim counted the calls";

        std::map<std::string, int> results;
        auto tally = [&](const std::string &result, const std::string &what, const std::string &detail) {
            ++results[result];
            ++trials;
            EXPECT_TRUE(result == "old" || result == "new") << what << ": " << result << "\n" << detail;
        };
        for (long n = 1; n <= calls; n += stride)
            for (const bool afterwards : {false, true}) {
                std::map<std::string, std::string> env{{"LD_PRELOAD", KILL_SHIM},
                                                       {"VNL_KILL_AT", std::to_string(n)}};
                if (afterwards) env["VNL_KILL_AFTER"] = "1";
                std::string detail;
                const std::string result = trial(r, old, fresh, env, -1, detail);
                tally(result, std::string(afterwards ? "after" : "before") + " call " + std::to_string(n),
                      detail);
            }
        std::uniform_int_distribution<long> instant(0, took + took / 5);
        for (long i = 0; i < randoms; ++i) {
            const long delay = instant(random);
            std::string detail;
            tally(trial(r, old, fresh, {}, delay, detail), "killed after " + std::to_string(delay) + " us",
                  detail);
        }
        std::printf("%s: %ld calls, %d old, %d new, %d mixed, %d unreadable\n", r.name, calls, results["old"],
                    results["new"], results["mixed"], results["unreadable"]);
    }
    std::printf("%ld kills in all\n", trials);
}

// A disk that fills up during the command: the same two outcomes, and the
// old data whenever the command says it failed.
TEST_F(VnlDataCrash, ADiskFullAtAnyFillLevelLeavesTheOldDataOrTheNew) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path mount = tmp_.path() / "small";
    fs::create_directories(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=32m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount};
    for (const Rewrite &r : rewrites()) {
        SCOPED_TRACE(r.name);
        const fs::path dir = mount / "data", filler = mount / "filler";
        auto reset = [&] {
            for (const auto &e : fs::directory_iterator(mount)) fs::remove_all(e.path());
            r.prepare({}, dir);
        };
        auto freebytes = [&] { return static_cast<long>(fs::space(mount).available); };
        reset();
        const long base = freebytes();
        const Outcome whole = run(r.args(dir));
        ASSERT_LE(whole.status, 1) << whole.out;
        std::string trouble;
        const After fresh = aftermath(r, dir, trouble);
        ASSERT_EQ(trouble, "");
        // The peak need is more than what stays (the files grow by
        // preallocated steps): the levels reach well past it.
        const long needed = std::max<long>(8L << 20, 4 * (base - freebytes()));
        reset();
        After old;
        if (std::string(r.name) != "import") old = aftermath(r, dir, trouble);
        std::map<std::string, int> results;
        for (int level = 0; level < 30; ++level) {
            reset();
            const long leave = needed * level / 30;
            {
                std::ofstream fill(filler, std::ios::binary);
                const std::string block(4096, 'x');
                while (freebytes() > leave && fill.write(block.data(), block.size())) fill.flush();
            }
            Outcome o = run(r.args(dir));
            fs::remove(filler);
            const After now = aftermath(r, dir, trouble);
            const std::string result = !trouble.empty() ? "unreadable"
                                       : now == fresh   ? "new"
                                       : now == old     ? "old"
                                                        : "mixed";
            ++results[result];
            EXPECT_TRUE(result == "old" || result == "new") << "free " << leave << ": " << result << "\n"
                                                            << o.out << trouble;
            if (o.status == 0) {
                EXPECT_EQ(result, "new") << o.out;
            }
            // A tool short of space says so in its own words, not in a
            // program's ("the changes since the last key").
            EXPECT_EQ(o.out.find("since the last key"), std::string::npos) << o.out;
            if (o.out.find("nothing changed") != std::string::npos) {
                EXPECT_EQ(result, std::string(r.name) == "import" ? "new" : "old") << o.out;
            }
        }
        std::printf("%s: 30 fill levels, %d old, %d new, %d mixed, %d unreadable\n", r.name, results["old"],
                    results["new"], results["mixed"], results["unreadable"]);
    }
}

}  // namespace
}  // namespace vnl::datatest
