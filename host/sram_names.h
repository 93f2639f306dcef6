// Which battery RAM file in "saves" is whose: saves/save.srm, and saves/save-<the first eight
// hexadecimal digits of the ROM's SHA-256>.srm for the battery RAM of a ROM that had to make
// room there, each file with its ".bak". A file's owner is the identity trailer at its end; a
// file without one (an older file) is taken as the running ROM's. The changes are made by the
// copy that holds the game's saves, under the names lock (saves_lock.h); any copy may look.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/sram_generation.h"

// This ROM's battery RAM file now: save.srm while it holds this ROM's bytes, else this ROM's
// set-aside file when there is one (or only its backup), else save.srm unless another ROM's
// file is there.
void sram_names_own_file(char *out, size_t size);
// Reads up to size bytes of path into `into`: the count, or -1 when there is no regular file
// there (anything else at the name is said) or it holds another ROM's battery RAM. The file's
// write counter block goes to generation when not null (not present without one).
long sram_names_read(const char *path, uint8_t *into, uint32_t size, SramGeneration *generation);
// Copies a title-named legacy file, saves/<title_name>.srm, to save.srm once: only while
// save.srm is free and this ROM has no set-aside file.
void sram_names_migrate_legacy(const char *title_name);
// Sets another ROM's save.srm (with its backup, when the backup is that ROM's) aside under
// its own name and brings this ROM's set-aside file back in its place, or its set-aside
// backup alone when only that is left; what cannot move stays, and this ROM's battery RAM
// then lives in its set-aside file. A backup never moves with a file of another ROM.
void sram_names_sort(void);
// Makes room for a new backup at bak: an old backup of this ROM (or of none) goes, another
// ROM's moves to its own set-aside backup name; false when another ROM's backup has to stay.
bool sram_names_clear_backup(const char *bak);
// Keeps the file at path under a new name of its own as well, "<path>.<when it was
// written, UTC %Y%m%d_%H%M%S>.other-copy" (with "-2", "-3", ... before ".other-copy" while
// the name is taken), so that what another copy of the program left there outlives the
// rotations that follow; the name into out, or false with errno set.
bool sram_names_keep_other_copy(const char *path, char *out, size_t size);
// Writes a copy's own battery RAM (bytes) beside file, for a copy that could not write file
// itself, under the first free name of "<file>.<pid>.kept", "<file>.<pid>-2.kept" and on (as
// temp_file_owner_number names it): true with the name in kept; false with errno set (EEXIST
// only when a hundred thousand names were taken).
bool sram_names_keep_apart(const char *file, const void *bytes, size_t size, char *kept, size_t kept_size);
