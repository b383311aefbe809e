// commands.cpp - argument handling and the flow of each vnldata command.
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "database.h"
#include "datadir.h"
#include "exchange.h"
#include "files_tools.h"
#include "layout_guard.h"
#include "migrate.h"
#include "migratedb.h"
#include "repair.h"

namespace vnl::data {

namespace {

// Positional arguments and the options a command accepts.
struct Args {
    // In the order given, without the options between them. An empty string or a lone "-" lands
    // here too, since parse takes only longer words that begin with '-' as options.
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // --name value, or --flag ""
    // Set once parse has printed what is wrong; the commands then add their usage line and return
    // 2.
    bool bad = false;
};

bool listed(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Sorts the arguments into positionals and options, which may be mixed in any order, and stops at
// the first bad one. `flags` stand alone and `valued` need a value. For `app.vnl --format=json -o
// out` the only positional is app.vnl, --format gets json and -o gets out. An option given twice
// keeps its last value.
Args parse(const std::vector<std::string> &args, const std::vector<std::string> &flags,
           const std::vector<std::string> &valued) {
    Args a;
    for (size_t i = 0; i < args.size() && !a.bad; ++i) {
        const std::string &s = args[i];
        if (s.size() <= 1 || s[0] != '-') {
            a.positional.push_back(s);
            continue;
        }
        // --name, --name value or --name=value; a flag ignores a value after =.
        const size_t eq = s.find('=');
        // Without a '=' eq is npos, and substr then yields the whole argument.
        const std::string name = s.substr(0, eq);
        if (listed(flags, name)) {
            a.options[name] = "";
        } else if (!listed(valued, name)) {
            std::fprintf(stderr, "vnldata: unknown option %s\n", s.c_str());
            a.bad = true;
        } else if (eq != std::string::npos) {
            // Cut at the first '=', so a value may hold more of them: `--database=host=db` gives
            // host=db.
            a.options[name] = s.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like, even one that begins with '-', and
            // moves i past it so that it is not read again as a positional.
            a.options[name] = args[++i];
        } else {
            std::fprintf(stderr, "vnldata: %s needs a value\n", name.c_str());
            a.bad = true;
        }
    }
    return a;
}

// Turns the layout::Error of a bad description into a message on stderr and false, so a caller has
// nothing left to print and just returns 2. Other exceptions pass through.
bool readlayout(const std::string &path, Layout &out) {
    try {
        out = layout::read(path, stderr);
        return true;
    } catch (const layout::Error &e) {
        // Some errors belong to no line of the description; they carry a line of 0 or less and are
        // printed without a position.
        if (e.line > 0)
            std::fprintf(stderr, "vnldata: %s line %ld: %s\n", path.c_str(), static_cast<long>(e.line),
                         e.message.c_str());
        else
            std::fprintf(stderr, "vnldata: %s\n", e.message.c_str());
        return false;
    }
}

// Prints the reason and hands back the exit status, so a command can end in one statement. The
// default 2 stands for usage and I/O errors; callers pass 1 where the data itself is refused.
int failure(const std::string &why, int status = 2) {
    std::fprintf(stderr, "vnldata: %s\n", why.c_str());
    return status;
}

// What a command may do to the directory before it reads it.
enum class Access {
    read,     // check, export: refuse what would need a change, change nothing
    rewrite,  // repair, migrate, import: complete what a crash left
};

// A change that a crash left in the journal (misc.jnl): the files on disk
// then lack a completed interaction.
bool journalsettled(const fs::path &dir, Access access, std::string &why) {
    std::error_code ec;
    // A journal that is not a regular file (a link, a FIFO, a directory) is
    // never taken for none: recovery refuses it, naming it.
    const auto status = fs::symlink_status(dir / "misc.jnl", ec);
    if (ec || !fs::exists(status)) return true;
    const bool regular = fs::is_regular_file(status);
    // An empty regular file holds no entry, so both kinds of command may go on. Anything that is
    // not a regular file fails this test whatever its size and is dealt with below.
    if (regular && fs::file_size(dir / "misc.jnl", ec) == 0 && !ec) return true;
    if (access == Access::rewrite) {
        // As a program does at start: a whole entry is applied, a torn one
        // dropped; the journal is left empty, so no later start can replay
        // it over the files this command writes.
        vnl::files::recoverdirectory(dir.c_str());
        return true;
    }
    if (!regular) {
        why = "misc.jnl in " + dir.string() + " is not a regular file";
        return false;
    }
    why = "misc.jnl in " + dir.string() +
          " holds a change that was cut short; start the program once (or run vnldata repair) "
          "to complete it";
    return false;
}

// The directory's own layout file, if it has one ("" when not); false when
// it is there but is no regular file or cannot be read.
bool dirlayout(const fs::path &dir, std::string &text, std::string &why) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dir / layout::kLayoutFile, ec);
    if (!fs::exists(st)) return true;
    Bytes bytes;
    // The status was taken without following links, so a link under this name is refused even if
    // it leads to a regular file.
    if (!fs::is_regular_file(st)) {
        why = (dir / layout::kLayoutFile).string() + " is no regular file";
        return false;
    }
    if (!loadfile(dir / layout::kLayoutFile, bytes, why)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// Locks the directory and settles it for the command: it must exist, be
// free of a running program and hold no change cut short (a rewriting
// command completes one).
bool settledir(const fs::path &dir, Access access, std::string &why) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        why = dir.string() + " is no directory";
        return false;
    }
    // The lock comes before the looks at an unfinished switch and at the journal, so what is
    // judged and completed below is not still being changed by another holder of the lock.
    if (!lockdir(dir, why)) return false;
    // The two calls answer opposite questions: finishreplace returns true when all is settled,
    // pendingreplace when something is still pending, hence the negation on one side only. The
    // switch is dealt with before the journal, so journalsettled sees the directory as the switch
    // leaves it.
    if (access == Access::rewrite ? !finishreplace(dir, why) : pendingreplace(dir, why)) return false;
    return journalsettled(dir, access, why);
}

// The directory must hold files of this layout: misc.dat, and a layout file
// (when there is one) naming the same layout.
bool matches(const Layout &l, const std::string &vnl, const fs::path &dir, std::string &why,
             bool needmisc = true) {
    std::error_code ec;
    // Repair passes needmisc as false, because a lost misc.dat is among the things it rebuilds;
    // the comparison of layouts below still applies to it.
    if (needmisc && !fs::exists(dir / "misc.dat", ec)) {
        why = dir.string() + " holds no misc.dat: no data directory of a program";
        return false;
    }
    std::string text;
    if (!dirlayout(dir, text, why)) return false;
    // Without a layout text there is nothing to compare, and the directory is taken to match.
    if (text.empty()) return true;
    const std::vector<std::string> changed = vnl::compat::changedfiles(layout::layouttext(l), text);
    if (changed.empty()) return true;
    std::string files;
    // Joins the names as a sentence would: two give `a and b`, three give `a, b and c`. The first
    // gets nothing in front, the last gets " and ", those between get a comma.
    for (size_t i = 0; i < changed.size(); ++i)
        files += (i == 0 ? "" : i + 1 == changed.size() ? " and " : ", ") + changed[i];
    why = "the files in " + dir.string() + " were written with another layout of " +
          (changed.size() == 1 ? "file " : "files ") + files + " than " + vnl + " describes";
    // The advice depends on whether the directory keeps its own description: if so, the short form
    // of migrate with new.vnl and DIR will do; if not, the user has to supply the old description
    // as well. Both command lines must stay in step with what runmigrate accepts.
    why += fs::is_regular_file(fs::symlink_status(dir / layout::kDescriptionFile, ec))
               ? " (vnldata migrate " + vnl + " " + dir.string() + " carries them over)"
               : " (vnldata migrate old.vnl " + vnl + " " + dir.string() +
                     " carries them over; old.vnl: the description they were written with)";
    return false;
}

// The text of a description file, kept in the directories built from it.
bool descriptiontext(const std::string &path, std::string &text, std::string &why) {
    Bytes bytes;
    if (!loadfile(path, bytes, why)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// `at` is the index where the directory would stand: 1 after a single description, 2 after the two
// of migrate. When the argument is absent the current directory is used.
fs::path dirarg(const Args &a, size_t at) {
    return a.positional.size() > at ? fs::path(a.positional[at]) : fs::path(".");
}

// Csv is the default. A wrong name is reported here, so callers return 2 without a further
// message.
bool formatarg(const Args &a, Format &f) {
    auto it = a.options.find("--format");
    if (it == a.options.end() || it->second == "csv") {
        f = Format::csv;
        return true;
    }
    if (it->second == "json") {
        f = Format::json;
        return true;
    }
    std::fprintf(stderr, "vnldata: --format is csv or json, not %s\n", it->second.c_str());
    return false;
}

// The database a command works on: --database, else VNL_DATABASE when no
// directory is named; empty for a data directory.
std::string databasearg(const Args &a, size_t dirat) {
    // An explicit --database wins even when a directory is named as well.
    auto it = a.options.find("--database");
    if (it != a.options.end()) return it->second;
    const char *env = std::getenv("VNL_DATABASE");
    // With dirat 1, `check app.vnl` has one positional and falls back on VNL_DATABASE, while
    // `check app.vnl data` has two, so the variable is ignored and the directory is used.
    return a.positional.size() <= dirat && env ? env : "";
}

int runcheck(const std::vector<std::string> &args) {
    Args a = parse(args, {}, {"--database"});
    if (a.bad || a.positional.empty() || a.positional.size() > 2)
        return failure("usage: vnldata check app.vnl [DIR | --database CONNINFO]");
    Layout l;
    if (!readlayout(a.positional[0], l)) return 2;
    const std::string database = databasearg(a, 1);
    // The tables need no lock on a directory, no journal and no layout file, so this path leaves
    // before settledir.
    if (!database.empty()) return checkdatabase(l, database);
    const fs::path dir = dirarg(a, 1);
    std::string why;
    // The order matters: settledir takes the lock and makes sure that no change is pending, and
    // only then is the layout file compared and the data walked. Access::read makes a pending
    // change a refusal instead of completing it.
    if (!settledir(dir, Access::read, why) || !matches(l, a.positional[0], dir, why)) return failure(why);
    return checkcommand(l, dir);
}

// Settles and locks the directory, leaves it alone if the walk finds nothing, and otherwise has
// repairdir rebuild it and walks the result once more. Both walks use the layout of the
// description named, which matches has compared with the directory's own first.
int runrepair(const std::vector<std::string> &args) {
    Args a = parse(args, {"--drop-orphans"}, {});
    if (a.bad || a.positional.empty() || a.positional.size() > 2)
        return failure("usage: vnldata repair app.vnl [DIR] [--drop-orphans]");
    Layout l;
    if (!readlayout(a.positional[0], l)) return 2;
    const fs::path dir = dirarg(a, 1);
    std::string why, description;
    // A lost misc.dat is one of the things repair rebuilds, from the records.
    if (!descriptiontext(a.positional[0], description, why) || !settledir(dir, Access::rewrite, why) ||
        !matches(l, a.positional[0], dir, why, false))
        return failure(why);
    std::error_code ec;
    // A directory the walk finds nothing in is left as it is: nothing a
    // program can see would change.
    if (fs::exists(dir / "misc.dat", ec) && spotless(l, dir)) {
        std::printf("nothing to repair: the files in %s check clean\n", dir.c_str());
        return 0;
    }
    RepairOptions o;
    o.droporphans = a.options.count("--drop-orphans") != 0;
    o.description = description;
    // A nonzero status ends the command here, without the closing check.
    if (int rc = repairdir(l, dir, o)) return rc;
    // The exit status comes from a fresh walk over the files now in the directory, not from
    // repairdir alone. Findings that are just suspicious still give 0.
    return checkcommand(l, dir, true) == 0 ? 0 : 1;
}

int runexport(const std::vector<std::string> &args) {
    Args a = parse(args, {}, {"--format", "--output", "-o", "--database"});
    if (a.bad || a.positional.empty())
        return failure(
            "usage: vnldata export app.vnl [DIR | --database CONNINFO] [--format csv|json] [--output FOLDER] "
            "[FILE...]");
    // The format is settled before any data is read, so a wrong --format costs no loading and no
    // lock.
    Format format;
    if (!formatarg(a, format)) return 2;
    Layout l;
    if (!readlayout(a.positional[0], l)) return 2;
    const std::string database = databasearg(a, 1);
    // With a database every positional after the description names a file.
    if (!database.empty() && a.positional.size() > 1) a.positional.insert(a.positional.begin() + 1, "");
    std::string why;
    DirImage d;
    // Both sources fill the same DirImage, so exportdir need not know whether the records came
    // from tables or from files.
    if (!database.empty()) {
        if (!loaddatabase(l, database, d, why)) return failure(why);
    } else {
        const fs::path dir = dirarg(a, 1);
        if (!settledir(dir, Access::read, why) || !matches(l, a.positional[0], dir, why)) return failure(why);
        if (!d.load(dir, l, why)) return failure(why);
    }
    fs::path out = ".";
    if (a.options.count("--output")) out = a.options["--output"];
    // Looked up after --output, so -o wins when both are given.
    if (a.options.count("-o")) out = a.options["-o"];
    std::error_code ec;
    fs::create_directories(out, ec);
    // Index 1 is the directory, or the blank put in its place for a database, so the names begin
    // at 2: `export app.vnl --database C video` becomes app.vnl, a blank and video, and names
    // holds video. With app.vnl alone the minimum gives 1, an empty range, instead of a start
    // beyond the end.
    std::vector<std::string> names(a.positional.begin() + std::min<size_t>(2, a.positional.size()),
                                   a.positional.end());
    return exportdir(l, d, format, out, names);
}

// The switch to a directory built in the scratch folder, and what to say
// when it fails.
int switchdir(const fs::path &dir, const Layout &old, const std::string &saved) {
    // Set by replacedir once the new files have taken effect. A failure after that is completed by
    // a later command, so the scratch folder must stay; it is dropped only when the switch did not
    // get that far.
    bool committed = false;
    std::string why;
    if (replacedir(dir, old, committed, why)) return 0;
    if (committed)
        return failure(why +
                       "; the new files took effect, the next vnldata command or start of the program "
                       "completes the switch");
    dropscratch(dir);
    return failure(why + "; nothing changed" + (saved.empty() ? "" : " (a backup is in " + saved + ")"));
}

// An import into a database: the records are built into a data directory
// of their own first (every check of an import into a directory), then
// stored into the tables in one transaction.
int importdatabase(const Layout &l, Format format, Args &a, const std::string &database) {
    // The folder holding the exported files, by default the current directory.
    const fs::path from = a.options.count("--from") ? fs::path(a.options["--from"]) : fs::path(".");
    std::map<std::string, std::vector<NewRecord>> files;
    std::string why;
    // Refused data gives status 1, as in an import into a directory; the failures further down are
    // reported with 2.
    if (!readexport(l, format, from, files, why)) return failure(why, 1);
    DirImage image;
    // Building the image applies the checks on the records before the database is touched, so a
    // refusal here leaves the tables as they were.
    if (!buildimage(l, files, "", image, why)) return failure(why);
    std::string description;
    if (!descriptiontext(a.positional[0], description, why) ||
        !storedatabase(l, image, database, description, why))
        return failure(why);
    // files[f.name] makes an empty entry for a file that has none, so such a file is reported with
    // 0 records.
    for (const File &f : l.files) std::printf("%s: %zu records\n", f.name.c_str(), files[f.name].size());
    return 0;
}

int runimport(const std::vector<std::string> &args) {
    Args a = parse(args, {}, {"--format", "--from", "--database"});
    const std::string database = databasearg(a, 1);
    // DIR has no default here, unlike in check or export: a directory import needs exactly two
    // positionals, a database import exactly one. Naming both a DIR and --database is therefore a
    // usage error.
    if (a.bad || a.positional.size() != (database.empty() ? 2u : 1u))
        return failure(
            "usage: vnldata import app.vnl DIR|--database CONNINFO [--from FOLDER] [--format csv|json]");
    Format format;
    if (!formatarg(a, format)) return 2;
    Layout l;
    if (!readlayout(a.positional[0], l)) return 2;
    if (!database.empty()) return importdatabase(l, format, a, database);
    const fs::path dir = a.positional[1];
    std::string why, description;
    if (!descriptiontext(a.positional[0], description, why)) return failure(why);
    std::error_code ec;
    // A directory made here is removed again when the import is refused.
    const bool made = !fs::exists(fs::symlink_status(dir, ec)) && fs::create_directories(dir, ec);
    // Each refusal before the switch goes through here. A directory that existed before the import
    // is left in place, because `made` is true only if this run created it.
    auto refuse = [&](const std::string &reason, int status) {
        if (made) fs::remove_all(dir, ec);
        return failure(reason, status);
    };
    if (!settledir(dir, Access::rewrite, why)) return refuse(why, 2);
    // The status is taken without following links, so even a dangling link under the name of a
    // data file counts as already there.
    for (const std::string &name : datafilenames(l))
        if (fs::exists(fs::symlink_status(dir / name, ec)))
            return refuse(dir.string() + " already holds " + name + ": import builds a fresh data directory",
                          2);
    const fs::path from = a.options.count("--from") ? fs::path(a.options["--from"]) : fs::path(".");
    std::map<std::string, std::vector<NewRecord>> files;
    if (!readexport(l, format, from, files, why)) return refuse(why, 1);
    // The files are built apart from their final place and moved in by switchdir, so a refusal
    // here has put no data file into the directory itself.
    if (!builddir(l, files, dir, description, why)) return refuse(why, 2);
    // The empty third argument tells switchdir that no backup exists, so its failure message
    // mentions none.
    if (int rc = switchdir(dir, l, {})) {
        if (made && !fs::exists(dir / "misc.dat", ec)) fs::remove_all(dir, ec);
        return rc;
    }
    for (const File &f : l.files) std::printf("%s: %zu records\n", f.name.c_str(), files[f.name].size());
    return 0;
}

// migrate [old.vnl] new.vnl --database CONNINFO (or VNL_DATABASE when no
// DIR is named): without old.vnl, the description the tables keep.
int migratedb(const Args &a, const std::string &database) {
    if (a.positional.empty() || a.positional.size() > 2)
        return failure("usage: vnldata migrate [old.vnl] new.vnl --database CONNINFO [--truncate]");
    DatabaseMigration m;
    m.conninfo = database;
    // Left empty when only the new description is named; migratedatabase then has to work from the
    // description kept with the tables.
    m.oldvnl = a.positional.size() == 2 ? a.positional[0] : "";
    m.newvnl = a.positional.back();
    m.options.truncate = a.options.count("--truncate") != 0;
    std::string why;
    Layout from;
    // The old description is read just to refuse a faulty one early, with its line number. `from`
    // is not used afterwards: the migration receives the path, while the new layout goes along in
    // m.to.
    if (!readlayout(m.newvnl, m.to) || (!m.oldvnl.empty() && !readlayout(m.oldvnl, from))) return 2;
    if (!descriptiontext(m.newvnl, m.description, why)) return failure(why);
    return migratedatabase(m);
}

// The database a migrate works on: --database, else VNL_DATABASE when the
// arguments name no directory (new.vnl alone, or two descriptions).
std::string migratedatabasearg(const Args &a) {
    if (a.options.count("--database")) return a.options.at("--database");
    const char *env = std::getenv("VNL_DATABASE");
    if (!env || !*env) return "";
    std::error_code ec;
    // Three positionals always include a directory. Two are ambiguous and the disk decides:
    // `migrate new.vnl data` names one if data is a directory, while `migrate old.vnl new.vnl`
    // does not and may use VNL_DATABASE.
    const bool named =
        a.positional.size() >= 3 || (a.positional.size() == 2 && fs::is_directory(a.positional[1], ec));
    return named ? "" : env;
}

// migrate old.vnl new.vnl [DIR], or migrate new.vnl DIR with the old
// description the directory keeps.
int runmigrate(const std::vector<std::string> &args) {
    Args a = parse(args, {"--truncate"}, {"--database"});
    if (a.bad)
        return failure("usage: vnldata migrate [old.vnl] new.vnl [DIR | --database CONNINFO] [--truncate]");
    const std::string database = migratedatabasearg(a);
    // The number of positionals is not checked yet, since a database migration accepts one or two
    // and a directory migration two or three; each path tests its own range.
    if (!database.empty()) return migratedb(a, database);
    std::error_code ec;
    // Tells the two forms with two arguments apart: true when the second is an existing directory,
    // whose own description then serves as the old one.
    const bool kept = a.positional.size() == 2 && fs::is_directory(a.positional[1], ec);
    if (a.bad || a.positional.size() < 2 || a.positional.size() > 3)
        return failure("usage: vnldata migrate [old.vnl] new.vnl [DIR | --database CONNINFO] [--truncate]");
    const fs::path dir = kept ? fs::path(a.positional[1]) : dirarg(a, 2);
    // The position of the new description depends on the form. For `migrate new.vnl data` it is
    // argument 0 and the old one lies in data; for `migrate old.vnl new.vnl` it is argument 1 and
    // the directory is the current one.
    const std::string oldvnl = kept ? (dir / layout::kDescriptionFile).string() : a.positional[0],
                      newvnl = kept ? a.positional[0] : a.positional[1];
    std::string why, description;
    if (kept && !fs::is_regular_file(fs::symlink_status(oldvnl, ec)))
        return failure(dir.string() + " keeps no description of its files (" + layout::kDescriptionFile +
                       "): vnldata migrate old.vnl " + newvnl + " " + dir.string() +
                       " with the description they were written with");
    if (!settledir(dir, Access::rewrite, why)) return failure(why);
    Layout from, to;
    // Read only after settledir: in the short form the old description lies in the directory
    // itself, and completing an interrupted switch there may bring in another one.
    if (!readlayout(oldvnl, from) || !readlayout(newvnl, to)) return 2;
    // The directory is compared with the old layout, not the new one, because its files must be
    // read by the rules they were written with.
    if (!descriptiontext(newvnl, description, why) || !matches(from, oldvnl, dir, why)) return failure(why);
    DirImage d;
    if (!d.load(dir, from, why)) return failure(why);
    MigrateOptions o;
    o.truncate = a.options.count("--truncate") != 0;
    std::map<std::string, std::vector<NewRecord>> files;
    // Up to here the records exist only in memory, so a value that does not fit ends the command
    // with the old files as they were.
    if (!migraterecords(from, to, d, o, files, why)) return failure(why + "; nothing changed", 1);
    if (!builddir(to, files, dir, description, why)) return failure(why + "; nothing changed", 1);
    // The backup is taken after the new directory has been built, so a refused migration leaves no
    // backup behind, and before the switch, so the old files are saved while still in place. An
    // empty path means that it failed; the scratch folder from builddir is then dropped.
    const fs::path saved = backup(dir, from, {}, why);
    if (saved.empty()) {
        dropscratch(dir);
        return failure(why + "; nothing changed");
    }
    std::printf("backup: %s\n", saved.c_str());
    // Gets the old layout, since that one describes the files being replaced; the path of the
    // backup goes into the message if the switch fails before taking effect.
    if (int rc = switchdir(dir, from, saved.string())) return rc;
    for (const File &f : to.files) std::printf("%s: %zu records\n", f.name.c_str(), files[f.name].size());
    // The files now follow the new layout, so the closing walk uses `to`.
    return checkcommand(to, dir, true) == 0 ? 0 : 1;
}

int runschema(const std::vector<std::string> &args) {
    Args a = parse(args, {}, {"--database", "--grant"});
    const std::string database = databasearg(a, 1);
    // One positional and a database are required; as no directory can be named, VNL_DATABASE
    // serves whenever --database is absent.
    if (a.bad || a.positional.size() != 1 || database.empty())
        return failure("usage: vnldata schema app.vnl --database CONNINFO [--grant ROLE]");
    Layout l;
    if (!readlayout(a.positional[0], l)) return 2;
    // Holds one role at most: parse keeps just the last --grant. Without the option the list stays
    // empty.
    std::vector<std::string> roles;
    if (a.options.count("--grant")) roles.push_back(a.options["--grant"]);
    std::string description, why;
    if (!descriptiontext(a.positional[0], description, why)) return failure(why);
    return schemacommand(l, database, roles, description);
}

// The help texts state rules that the functions above carry out, such as the default directory in
// dirarg, the two sources in databasearg and the exit statuses passed to failure. A change to one
// of these needs the matching text changed too.
const char *const kCheckHelp =
    "Usage: vnldata check app.vnl [DIR]\n"
    "Walks every file of the data directory DIR (default: .) described by app.vnl:\n"
    "record chains, free lists, B-tree order, balance and fill, every live record\n"
    "indexed once under its own key, child chains and the parent's first/last,\n"
    "tables inside misc.dat; and what is legal but suspicious (a child whose\n"
    "parent is gone or no longer lists it). One line per finding: file, byte\n"
    "position, what is wrong; then a summary. Changes nothing.\n"
    "With --database (or VNL_DATABASE and no DIR): the chains of the records in\n"
    "the tables of a PostgreSQL server (the server keeps the keys unique itself).\n"
    "Exit status: 0 clean (suspicious findings only), 1 damaged, 2 usage or I/O error.\n";

const char *const kRepairHelp =
    "Usage: vnldata repair app.vnl [DIR] [--drop-orphans]\n"
    "Mends what a disk does to the files of DIR (a file cut short, a torn page, a\n"
    "misc.dat or index zeroed or lost); a directory that checks clean is left as it\n"
    "is. Rebuilds the record chains, free lists, indexes and parent/child chains\n"
    "from the records, and lists every record it cannot keep. Records on no list are\n"
    "put back on the chain and listed; a record whose key another record holds is\n"
    "listed and its bytes written to FILE.unplaced in the backup. Children of a\n"
    "vanished parent are kept and listed; --drop-orphans removes them. The old files\n"
    "go into DIR.backup-YYYYMMDD-HHMMSS beside DIR first; the result is checked\n"
    "before it replaces them. Exit status: 0 repaired and clean, 1 the result would\n"
    "still be damaged (nothing changed), 2 usage or I/O error.\n";

const char *const kExportHelp =
    "Usage: vnldata export app.vnl [DIR | --database CONNINFO] [--format csv|json] [--output FOLDER] [FILE...]\n"
    "Writes the live records of each record file (tables included), or of the\n"
    "FILEs named, to FOLDER/FILE.csv or FILE.json (FOLDER default: .). The first\n"
    "columns are the key and the fields in the order of the description; a child\n"
    "file has a column @PARENT with its parent's key (#N: the parent's row N when\n"
    "the parent has no index). Dates, decimals and numbers as the program shows\n"
    "them, text in UTF-8. CSV: comma separated, text quoted, CRLF line ends.\n"
    "With --database (or VNL_DATABASE and no DIR) the records come from the tables\n"
    "of a PostgreSQL server, read at one moment; the files are the same as those\n"
    "of a directory holding the same records.\n";

const char *const kImportHelp =
    "Usage: vnldata import app.vnl DIR|--database CONNINFO [--from FOLDER] [--format csv|json]\n"
    "Builds a fresh data directory DIR from the files an export wrote into FOLDER\n"
    "(default: .): records, indexes, chains and parent links. A file without an\n"
    "export file stays empty. Refuses a DIR that already holds data files, a value\n"
    "that does not fit its field, a key that occurs twice and a parent named for a\n"
    "table's row or a table's row named as a parent (tables are never chained),\n"
    "naming the file and line; nothing is left behind then.\n"
    "With --database (or VNL_DATABASE and no DIR) the records go into the empty\n"
    "tables of a PostgreSQL server (made first when missing), all in one\n"
    "transaction; tables that hold records already are refused.\n"
    "Exit status: 0 built, 1 refused data, 2 usage or I/O error.\n";

const char *const kSchemaHelp =
    "Usage: vnldata schema app.vnl --database CONNINFO [--grant ROLE]\n"
    "Makes the tables that hold the data of a program of app.vnl on a PostgreSQL\n"
    "server (CONNINFO: a libpq connection string or URI; VNL_DATABASE when not\n"
    "given): one table per record file and table named after it, one column per\n"
    "field, the headers and the layout. Run it as a role that may create tables.\n"
    "Tables already there are checked against app.vnl. --grant ROLE lets ROLE (the\n"
    "role the programs run with) read, add, change and delete rows, nothing more.\n"
    "Exit status: 0 ready, 2 refused or unreachable.\n";

const char *const kMigrateHelp =
    "Usage: vnldata migrate [old.vnl] new.vnl [DIR | --database CONNINFO] [--truncate]\n"
    "Carries the records of DIR, written by a program of old.vnl (without it: the\n"
    "description DIR keeps), into the layout of new.vnl: files and fields matched\n"
    "by name, new fields blank, removed fields and files listed, the index rebuilt\n"
    "for a changed key, parent links kept.\n"
    "A text longer than its new field or a number wider than its new digits is\n"
    "refused (nothing changes) unless --truncate, which cuts it and lists it.\n"
    "A backup comes first (DIR.backup-YYYYMMDD-HHMMSS), a check of the result last.\n"
    "With --database (or VNL_DATABASE and no DIR) the records come from the tables\n"
    "of a PostgreSQL server (without old.vnl: the description the tables keep),\n"
    "and the tables of the new layout replace the old ones in one transaction,\n"
    "with the rights the roles held on the old ones. It takes the role that owns\n"
    "the tables and no program connected to the database (it refuses otherwise).\n"
    "The backup is an export of the old records with their description, in\n"
    "DATABASE.backup-YYYYMMDD-HHMMSS in the current directory.\n"
    "Exit status: 0 migrated and clean, 1 refused or damaged, 2 usage or I/O error.\n";

}  // namespace

// Pairs each command name with its help text and function. The list is static, so the reference
// stays valid after the call. The functions expect the arguments after the command's name, since
// they take the first positional as a description file.
const std::vector<Command> &commands() {
    static const std::vector<Command> list = {
        {"check", kCheckHelp, runcheck},       {"repair", kRepairHelp, runrepair},
        {"export", kExportHelp, runexport},    {"import", kImportHelp, runimport},
        {"migrate", kMigrateHelp, runmigrate}, {"schema", kSchemaHelp, runschema},
    };
    return list;
}

}  // namespace vnl::data
