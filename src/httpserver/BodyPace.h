#pragma once

#include <QtGlobal>

// The least rate at which a request body must arrive ("minBodyRate" in group "listener", bytes
// per second; 0: none). A client that keeps a connection busy with a byte now and then never
// stays silent long enough for the silence limit; this finds such a body.
//
// The bytes of the body pay for time: each byte buys 1/rate s, and the body starts with an
// allowance of its own ("readTimeout", the silence a connection may keep). The body has fallen
// behind once the time since it began passes its allowance and what its bytes paid for. So a
// body that arrives at its rate may pause for anything shorter than the allowance, and a body
// that came faster may pause longer (up to the silence limit, which is judged apart); a body
// slower than its rate falls behind once the allowance is used up. Nothing but the bytes and the
// clock decide: the time given is the caller's (ms on one monotonic clock), so the decision is
// the same whichever timer asks for it.
class BodyPace {
public:
    BodyPace() = default;
    BodyPace(qint64 bytesPerSecond, qint64 allowanceMs) : rate(bytesPerSecond), allowance(allowanceMs) {}

    // The body of bodySize bytes begins at nowMs; received counts the bytes so far (any counter
    // that only grows, such as the socket's), the body's own among them from here on.
    void start(qint64 nowMs, qint64 received, qint64 bodySize);
    // True while the body keeps its pace: at nowMs the bytes received have paid for the time.
    bool keeps(qint64 nowMs, qint64 received) const { return !active() || nowMs <= paidUntil(received); }
    // The last moment (ms) that the bytes received so far pay for; the body has fallen behind
    // after it unless more come. Meaningful only while active().
    qint64 paidUntil(qint64 received) const;
    // A pace is kept: a rate is set and a body with bytes still to come has begun.
    bool active() const { return rate > 0 && size > 0; }

private:
    qint64 rate = 0;
    qint64 allowance = 0;
    qint64 size = 0;   // bytes of the body
    qint64 mark = 0;   // the counter at the body's start
    qint64 begun = 0;  // ms
};
