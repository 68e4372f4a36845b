#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// Helpers shared by the test programs. Every test process starts in a private HOME with
// its own XDG folders (set up by the test main), so tests never touch the user's files.
namespace TestEnv {

// Root of this test process's private folder (HOME lives below it).
QString root();

// A new empty folder below root().
QString makeDir(const QString& name);

// Writes data to path (creating folders); returns the path.
QString writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

// A process's resident memory now, and the most it has held so far, in bytes (from its
// /proc status); -1 when that cannot be read.
qint64 residentBytes(qint64 pid);
qint64 peakResidentBytes(qint64 pid);

// A TCP port on 127.0.0.1 that was free a moment ago; calls in one process give different ports
// until 64 were handed out.
quint16 freePort();

// The port a server started with port 0 took: it names it on its standard output, in the
// first capture of the pattern announcement (matched against all it printed so far, which
// stays in *output). Returns once that port on 127.0.0.1 takes connections; 0 when the server
// ends first or the time runs out. Servers of tests are started this way because a port
// picked beforehand can be taken by another test's server first, and the test would then
// talk to that one.
quint16 announcedPort(QProcess& server, const QString& announcement, QByteArray* output = nullptr,
                      int timeoutMs = 15000);
// What python3 -u -m http.server prints when it listens.
inline const char* const httpServerAnnouncement = " port (\\d+) ";

// Path of a program built by this project (e.g. "zentrel").
QString builtProgram(const QString& name);

// Runs a program to completion; returns its exit code (-1 on start failure or time-out). The
// program runs in a process group of its own: a time-out ends that group, with whatever the program
// started and left running.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 60000,
        QByteArray* err = nullptr);

// Whether the process has ended, waiting up to timeoutMs for it: also true when it ended before
// the call. (QProcess::waitForFinished answers false for a process that no longer runs, which it
// stops doing as soon as any event loop has seen its end.) False when it never started.
bool processEnded(QProcess& process, int timeoutMs = 30000);

// Waits (processing Qt events) until pred() is true or the time runs out.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 5000);

void processEventsFor(int ms);

}  // namespace TestEnv

template <typename Pred>
bool TestEnv::waitFor(Pred pred, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (pred())
            return true;
        processEventsFor(10);
    }
    return pred();
}
