#pragma once

#include <QObject>

class QSocketNotifier;

namespace Platform {

// Turns the signals that ask a program to end (SIGTERM from a logout or a service manager,
// SIGINT from Ctrl-C, SIGHUP when the terminal or session goes) into a Qt signal on the
// thread that created this object, so the program can end the way its own Quit does instead
// of dying where it stands. The signal handler only writes the signal's number into a pipe
// (all a handler may safely do); the event loop reads it from there.
//
// One object at a time per process. While it exists the three signals no longer end the
// process; its destructor gives them back their former handling.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be set up (the signals then keep their
    // former handling).
    bool isActive() const { return active; }

    // Emits received now for every signal that came and no event loop has read yet (a program
    // that starts takes them so before it begins to serve).
    void takePending() { readPipe(); }

    // "SIGTERM", "SIGINT", "SIGHUP", or the number as text.
    static QByteArray nameOf(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
    int readEnd = -1;
    bool active = false;
};

}  // namespace Platform
