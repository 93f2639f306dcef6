// Putting an extracted package in place over the program folder so that a kill at any moment
// leaves a program that starts: every file, the running executable first, takes its place by
// one rename over the old name, and whatever it replaces is kept in update-backup (a hard
// link, or a copy where the file system has none) until the whole install has succeeded.
// A journal in update-backup, written before the first change, lets the next start finish
// an install that was cut short, or undo it; a failed install is undone the same way.
#pragma once
#include <string>
#include <vector>

#include "launcher/update_install.h"

// How placing ended.
enum class UpdatePlaceResult {
  installed,      // every file is new
  not_writable,   // the backup folder could not be made; nothing was changed
  exe_failed,     // the executable could not be replaced; the folder is as it was
  undone,         // some file could not be placed; the folder is as it was
  partly_undone,  // some file could not be placed, nor every old one put back
};

// Places the staged files (relative names, the executable among them) over the program
// folder, whose staging folder the caller holds locked. failed counts the files that could
// not be placed. After partly_undone the journal stays, so the next start tries again.
UpdatePlaceResult update_place_files(const UpdatePaths &paths, const std::vector<std::string> &written,
                                     unsigned *failed);

// Finishes or undoes an install that a kill cut short in this program folder, unless another
// process holds its staging folder: an install whose executable had been replaced is
// finished (and undone if it cannot be), any other is undone. Leftover staging and backup
// folders of an install that had changed nothing go.
void update_recover_folder(const UpdatePaths &paths);
// Whether an install was under way in this program folder (its journal is there).
bool update_install_pending(const UpdatePaths &paths);

// The staging folder locked against other processes' installs and recoveries while it lives.
class UpdateStagingLock {
 public:
  explicit UpdateStagingLock(const UpdatePaths &paths);
  ~UpdateStagingLock();
  UpdateStagingLock(const UpdateStagingLock &) = delete;
  UpdateStagingLock &operator=(const UpdateStagingLock &) = delete;
  bool taken() const { return fd_ >= 0; }
  bool busy() const { return busy_; }  // another process holds it

 private:
  int fd_ = -1;
  bool busy_ = false;
};

// For tests: a function called with the step's number (from 0 in each placing or recovery)
// before each change that placing, undoing or recovering makes to the program folder.
void update_install_set_step_hook(void (*hook)(int step));
