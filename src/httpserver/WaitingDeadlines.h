#pragma once

#include <QtGlobal>

#include "httpserver/BodyPace.h"

// The time limits of a connection that waits in the listener, and what ends it when one is
// reached. The caller tells what happens (bytes came, a request began, its head was accepted,
// an answer closes it) and asks for a verdict with the time of one monotonic clock in ms; the
// verdict depends on those times alone, so whichever timer asks, at whatever moment, gets the
// same answer, and nextCheck() is always later than a moment judged Wait.
//
// - Before a request: a TLS connection must finish its handshake within helloMs (at most
//   silenceMs), and any connection may stay silent for silenceMs; then it is closed without a
//   word.
// - A request's head must be complete within headMs of its first byte and may not stop for
//   silenceMs: else "408".
// - A body must keep its pace (BodyPace, with silenceMs as its allowance) and the whole request
//   must be complete within requestMs of its first byte: else "408". A body silent for silenceMs
//   is closed without a word, as the connection's silence limit says; a shorter pause never ends
//   it while it keeps its pace. Of these, the limit reached first decides, however late the
//   verdict is asked for.
// - After an answer that closes the connection, the client has the closing time to take it.
class WaitingDeadlines {
public:
    struct Timing {
        int silenceMs = 10000;
        int helloMs = 3000;
        int headMs = 30000;
        int requestMs = 120000;
        qint64 bodyRate = 1024;
    };
    enum class Verdict {
        Wait,            // nothing is due
        NoHello,         // no TLS handshake in time: closed
        Silent,          // nothing came for the silence limit: closed
        HeadTooSlow,     // "408"
        RequestTooLong,  // "408"
        BodyTooSlow,     // "408"
        ClosingOver,     // the answer was not taken in time: closed at once
    };

    WaitingDeadlines(const Timing& timing, qint64 nowMs, bool helloPending);

    void helloDone() { helloPending = false; }
    void bytesCame(qint64 nowMs) { lastBytes = nowMs; }
    // A request's first byte came at requestStartMs.
    void headBegan(qint64 requestStartMs);
    // The head was accepted at nowMs; received counts the bytes of the connection so far, of
    // which the body's are those beyond the head.
    void bodyBegan(qint64 nowMs, qint64 received, qint64 bodySize);
    void closingBegan(qint64 nowMs, int closingMs);

    Verdict judge(qint64 nowMs, qint64 received) const;
    // When a verdict may next change (ms): later than any moment judge() finds Wait.
    qint64 nextCheck(qint64 received) const;
    // Since when nothing came (ms).
    qint64 quietSince() const { return lastBytes; }

private:
    enum class Phase { Connected, Head, Body, Closing };

    // The first moment at which the body is behind its pace (never, for a whole body).
    qint64 paceEnd(qint64 received) const;
    // The first moment at which a limit of the body is reached.
    qint64 bodyLimit(qint64 received) const;

    Timing timing;
    Phase phase = Phase::Connected;
    bool helloPending;
    qint64 helloBy;
    qint64 lastBytes;
    qint64 requestStart = 0;
    qint64 closingUntil = 0;
    BodyPace pace;
};
