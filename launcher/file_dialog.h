// The launcher's open-file dialog: a dialog program of the desktop (zenity, else kdialog)
// started without a shell, titled and filtered for the player's ROM, whose answer is the path
// it prints. Blocks until the dialog closes; any thread.
#pragma once
#include <string>

enum class LauncherDialogOutcome {
  picked,      // path holds the chosen file
  cancelled,   // the player closed the dialog without a choice
  unavailable, // no dialog program could be started or run on this desktop
};

struct LauncherDialogAnswer {
  LauncherDialogOutcome outcome = LauncherDialogOutcome::unavailable;
  std::string path;
};

LauncherDialogAnswer launcher_run_file_dialog();
