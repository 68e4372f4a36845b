#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QProcess>

// A program run in a process group of its own: what it starts (and what they start) belongs to
// that group unless it leaves it, so that a run that has run out of time ends with all of it, not
// only with the program, whose children would go on without it (a runner that measures a program
// leaves that program, and the helpers it started, running for good).
class GroupProcess : public QProcess {
public:
    // Kills the whole group and waits for the program.
    void killGroup()
    {
        if (state() != QProcess::NotRunning && processId() > 0)
            ::kill(-pid_t(processId()), SIGKILL);
        kill();
        waitForFinished();
    }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};
