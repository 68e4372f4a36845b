#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

// The least rate at which a request body must arrive ("minBodyRate" in group "listener", bytes
// per second; 0: none). A client that keeps a connection busy with a byte now and then never
// stays silent long enough for the silence limit; measured in windows of windowMs, each of which
// must bring its share (or the rest of the body, when less), such a body is found within one
// window. No window carries credit over: a fast start does not buy a slow rest.
class BodyPace {
public:
    static constexpr int windowMs = 2000;

    BodyPace() = default;
    explicit BodyPace(qint64 bytesPerSecond) : rate(bytesPerSecond) {}

    // The body of bodySize bytes begins; received counts the bytes so far (any counter that
    // only grows, such as the socket's).
    void start(qint64 received, qint64 bodySize);
    // False when a window has ended with less than its share; a window that brought its share
    // starts the next one.
    bool keeps(qint64 received);
    // When the current window ends; forever when no pace is kept.
    QDeadlineTimer windowEnd() const { return active() ? end : QDeadlineTimer(QDeadlineTimer::Forever); }
    bool active() const { return rate > 0 && left > 0; }

private:
    qint64 rate = 0;
    qint64 left = 0;     // bytes of the body still due at the window's start
    qint64 mark = 0;     // the counter at the window's start
    QDeadlineTimer end;  // the window's end
};
