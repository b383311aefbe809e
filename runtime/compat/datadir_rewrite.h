// A whole data directory rewritten by a tool (vnldata repair, migrate,
// import) is switched in one step that a crash cannot cut in half.
//
// The tool builds every new file in the scratch folder DIR/.vnldata-new,
// syncs them and the folder, and then commits by renaming a synced list of
// the switch ("complete": the files to move in, the files to drop) into
// the folder. From that rename on the directory holds the new data: the
// moves are finished by whoever comes next (the tool itself, the next tool,
// or a program's start), however often they are cut short. Before it the
// directory holds the old data and the folder is thrown away.
#pragma once

#include <string>
#include <vector>

namespace vnl::compat {

inline constexpr const char *kScratchDir = ".vnldata-new";
inline constexpr const char *kSwitchList = "complete";

// What settle() found.
enum class Settled {
    nothing,     // no rewrite was under way
    rolledback,  // one that had not committed: its folder is removed, the old files stand
    completed,   // a committed one: its files are moved in
    failed,      // a step failed (why says which); the directory holds the new data
};

// Finishes or throws away a rewrite that was cut short in `dir`. The caller
// holds the directory's lock.
Settled settle(const std::string &dir, std::string &why);

// Whether `dir` holds the folder of a rewrite that was cut short, and
// whether that one had committed; changes nothing. An empty folder (the
// end of a completed switch, or a build that wrote nothing) is none.
bool pendingrewrite(const std::string &dir, bool &committed);

// Commits the rewrite prepared in the scratch folder of `dir`: `fresh`
// (plain file names inside the folder, all synced) replace their namesakes,
// `dropped` are removed; then the switch is completed. False with the
// reason: before the commit point the old files stand (`committed` false).
bool commitrewrite(const std::string &dir, const std::vector<std::string> &fresh,
                   const std::vector<std::string> &dropped, bool &committed, std::string &why);

// Durable writes: fsync of a file or a directory by path; false with errno.
bool syncpath(const std::string &path);

}  // namespace vnl::compat
