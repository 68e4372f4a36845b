#pragma once

#include <QString>

// The main program as another process sees it: whether it runs, stopping it, and whether the
// caller may install a new version. Only the current user's processes are ever touched.

// True when the caller counts as an administrator: root, or (with a folder given) a user who
// may write that folder, such as the program folder an update installs into.
bool isUserAdmin(const QString& folder = QString());

// True when a process of the current user runs the program of that file name.
bool isProcessRunning(const QString& executable);

// True when the main program runs in this session: a "zentrel" process of this user with
// this runtime folder (the ones stopRunningInstance stops).
bool isMainProgramRunning();

// Stops the running main program of this session: sends it "Quit" through the
// single-instance socket (1000 ms), then ends whatever "zentrel" processes of this user and
// runtime folder remain (SIGTERM, then SIGKILL), within 5000 ms. 0 when none is left, -1
// otherwise.
int stopRunningInstance();
