// The temporary files of the atomic writers. A file is written whole into a fresh temporary
// beside its name, "<name>.<pid>.tmp", synced, and then renamed over the name, so the name
// holds the old file or the new one whole at every moment, whatever ends the writer, and a
// link at the name is replaced, never written through. The temporary belongs to its writer,
// which holds an advisory lock on it from its creation until it is renamed or removed: every
// copy of the program sees that lock, whatever process numbers it sees, so another copy never
// writes, removes or publishes it, and temp_file_sweep takes only temporaries nobody holds.
// Two copies in different process namespaces may have one process number: a writer that
// finds its name held by another writer takes the next one, "<name>.<pid>-2.tmp" and on, so
// the name is made unique by the file system that both copies see, not by the number alone.
// Writing uses neither the heap nor stdio (but for temp_file_open), so a signal handler may
// write.
#pragma once
#include <stddef.h>
#include <stdio.h>

enum { TEMP_FILE_PATH_MAX = 4096 + 32, TEMP_FILE_CHOICES = 64 };

// The number this process's temporaries (and the battery RAM it keeps apart) are named
// after: its process number.
long temp_file_owner_number(void);
// For tests: names as a process whose number is number (0: this process's own again), as two
// copies in different process namespaces both may be 1.
void temp_file_set_owner_number(long number);
// This process's first temporary name for final ("<final>.<pid>.tmp"); false when it does not
// fit.
bool temp_file_name(const char *final, char *out, size_t size);
// Creates path as a new file for writing (mode 0644 before the umask, close-on-exec) and
// locks it as being written while the descriptor stays open: the descriptor, or -1 with errno
// set (EBUSY when another writer holds a file of that name, EEXIST when a folder or a special
// file holds it). A link of that name is removed first, and so is a file no writer holds
// (under the lock, as the sweep does); the open neither follows a link nor takes a file that
// appeared in between, and a file that another process locked before this one could is given
// up (EBUSY).
int temp_file_create(const char *path);
// The same as a stream for writing bytes, or null with errno set.
FILE *temp_file_open(const char *path);

// One file being written: begin, write, then commit (or sync, rename it yourself and end).
// Every failure leaves errno set and the final name as it was; a folder, a pipe, a device or
// a socket at the final name is never replaced (EEXIST).
struct TempFile {
  int fd;                         // -1 once closed
  const char *final;              // the name the file takes
  char path[TEMP_FILE_PATH_MAX];  // the temporary's
};
bool temp_file_begin(TempFile *t, const char *final);
bool temp_file_write(TempFile *t, const void *data, size_t size);
// Syncs the temporary, which stays open (and held) for the caller's own rename.
bool temp_file_sync(TempFile *t);
// Closes a synced temporary once the caller has renamed it; errno stays as it was.
void temp_file_end(TempFile *t);
// Syncs, renames the temporary over the final name, then closes it.
bool temp_file_commit(TempFile *t);
// Syncs, then gives the temporary the final name only when nothing is there yet, not even a
// link to nothing: 1 published, 0 the name was taken, -1 failed. The temporary is gone after.
int temp_file_commit_new(TempFile *t);
// Closes and removes the temporary; errno stays as it was.
void temp_file_abandon(TempFile *t);
// Renames from to to only while nothing is at to, not even a link to nothing (on a file system
// without such a rename, a hard link and the removal of from): false with errno set (EEXIST
// when the name is taken).
bool temp_file_rename_new(const char *from, const char *to);
// The same for writers that format: a stream over the temporary, finished by commit_stream
// (flush, then as temp_file_commit) or abandon_stream.
FILE *temp_file_begin_stream(TempFile *t, const char *final);
bool temp_file_commit_stream(TempFile *t, FILE *f);
void temp_file_abandon_stream(TempFile *t, FILE *f);

// A whole file at once, replacing whatever is at final.
bool temp_file_replace(const char *final, const void *data, size_t size);
// A whole file at once, only when nothing is at final yet (see temp_file_commit_new).
int temp_file_create_new(const char *final, const void *data, size_t size);

// Removes from dir the temporaries that no writer holds (a "<name>.<pid>.tmp" or
// "<name>.<pid>-<n>.tmp", or a "<name>.tmp" of a build that named them without their owner)
// when ours(final name, context) accepts it; only regular files and links go. On a file system
// without locks a temporary whose numbered process still runs stays. The count removed.
int temp_file_sweep(const char *dir, bool (*ours)(const char *name, const void *context), const void *context);

// For tests: hook(step) is called before each change a writer makes through this module (the
// creation, each write of at most TEMP_FILE_CHUNK bytes, the sync, the rename), counted from
// 0 when the hook is set.
enum { TEMP_FILE_CHUNK = 4096 };
void temp_file_set_step_hook(void (*hook)(int step));
