// One running copy of the program owns the "saves" folder of its working directory: the
// first to start holds a lock on the folder for the rest of its run. A second copy started
// in the same folder is told so; it loads the saves as they are, then writes neither the
// battery RAM nor the autosave state there, which the first copy goes on writing (the two
// would otherwise take turns over one file, each undoing the other's progress). States the
// player saves to a slot are written by either: each such write is whole and the player's.
// Where the system offers no such lock, every copy writes as before. Main thread only.
#pragma once

// Makes "saves" and takes its lock, once per folder; false, said on stderr and in the host
// log, when another running copy of the program holds it.
bool saves_lock_take(void);
// Whether the last folder looked at is held by another running copy.
bool saves_lock_held_elsewhere(void);
