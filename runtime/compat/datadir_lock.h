// The lock that keeps two running programs off the same data directory.
#pragma once

extern "C" {

// Takes an exclusive advisory lock on directory `dir` for the rest of the
// process (the descriptor is closed on exec). Returns the descriptor, or -1
// when another process holds the lock (errno EWOULDBLOCK) or the directory
// cannot be opened (errno from open).
int vnl_datadir_trylock(const char *dir);

// Gives a lock taken by vnl_datadir_trylock back.
void vnl_datadir_unlock(int fd);
}

// Message printed when a second program is started on a locked directory.
inline constexpr const char *kDataDirInUse =
    "The data files in this directory are in use by another program.\n";
