// files_startwalk.h - the integrity walk over every data file at start, for a
// program that carries the layout of its files (vnlc writes it as
// vnl_layout_walk; see files_walklayout.h). It runs after an interrupted
// change is completed and before anything is written: damage anywhere in
// the directory stops the program with a message naming the file and what
// is wrong, exit status 1, the files unchanged. A program built without the
// layout has only the cheaper checks of files_startup.
#pragma once

extern "C" {

// The text of the program's walk layout; absent (null) in a program built
// without it.
extern const char vnl_layout_walk[] __attribute__((weak));

// Walks the current directory with vnl_layout_walk when the program has it.
void vnl_files_startwalk(void);
}

namespace vnl::files {

// Walks the current directory with the layout `text` (nothing when null or
// unreadable); stops the program on damage. A directory not yet built (no
// misc.dat, or a first start cut short with every file empty) is left to
// the start-up of files_startup. The live records the walk found (none, in
// a directory not yet built) become the live sets of files_liveset.h.
void startwalk(const char *text);

}  // namespace vnl::files
