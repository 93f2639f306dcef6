// The launcher's open-file dialog: a dialog program of the desktop (zenity, else kdialog)
// started without a shell, titled and filtered for the player's ROM, whose answer is the path
// it prints. Blocks until the dialog closes; any thread. The launcher's end closes every
// dialog still open, so none outlives it.
#pragma once
#include <string>

enum class LauncherDialogOutcome {
  picked,      // path holds the chosen file
  cancelled,   // the player closed the dialog without a choice
  unavailable, // no dialog program could be started or run on this desktop
  closed,      // launcher_close_file_dialogs ended it
};

struct LauncherDialogAnswer {
  LauncherDialogOutcome outcome = LauncherDialogOutcome::unavailable;
  std::string path;
};

LauncherDialogAnswer launcher_run_file_dialog();
// Ends the dialogs open now (their programs are killed and waited for by their runs, which
// answer closed and start no other program).
void launcher_close_file_dialogs();
