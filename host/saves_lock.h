// The locks of the saves in the working directory. One running copy of the program owns a
// game's saves: the first copy to start the game holds a lock on the game's folder of states
// (state_saves_dir) for the rest of its run, and only the holder writes that game's battery
// RAM and autosave state; copies of two different games never contend. A copy that found the
// lock held asks again before each such write and at its end, and holds it once the other copy
// has ended. Every change of a battery RAM file's name in "saves" (a write's rotation and
// rename, a file set aside or brought back) is made under the short names lock, so copies of
// different games, which share save.srm, never act on those names at once. Where the system
// offers no such lock (a file system without locks), every copy writes as before, and that
// is said once on stderr. Any thread.
#pragma once

// Makes the game's folder and takes its lock unless this copy holds it already: true when
// this copy holds it (or the system cannot lock). The first refusal for a folder is said on
// stderr and in the host log.
bool saves_lock_take(void);
// Whether the last look found the game's saves held by another running copy.
bool saves_lock_held_elsewhere(void);
// Takes the names lock of "saves", waiting a few seconds at most; *handle is what
// saves_names_unlock lets go of. False (errno EWOULDBLOCK) when other copies kept it all that
// time. A copy whose game's folder is "saves" itself (no game known) holds it with that lock,
// and one that does not hold that lock changes no name and reads without it.
bool saves_names_lock(int *handle);
void saves_names_unlock(int handle);
// Whether a lock could not be taken at all (the system refused the call itself, as a file
// system without locks does): copies of a game are then not kept apart.
bool saves_lock_unavailable(void);
// For tests: the call that takes a lock, in place of the system's flock (null puts it back).
void saves_lock_set_flock(int (*take)(int fd, int operation));
