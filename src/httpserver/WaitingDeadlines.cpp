/*
 * Turns the times a caller reports for one connection into a verdict and into the moment of the
 * next useful check. The calls that report events only store a phase and a few times; judge() and
 * nextCheck() both work from these, so a limit changed in one must change in the other. For a body
 * both go through bodyLimit(), which takes the earliest of three limits. No clock is read here.
 */
#include "httpserver/WaitingDeadlines.h"

#include <algorithm>
#include <limits>

// The handshake limit is never later than the first silence limit: with silenceMs 2000 and helloMs
// 3000 it falls at nowMs + 2000.
WaitingDeadlines::WaitingDeadlines(const Timing& timing, qint64 nowMs, bool helloPending)
    : timing(timing),
      helloPending(helloPending),
      helloBy(nowMs + std::min(timing.silenceMs, timing.helloMs)),
      lastBytes(nowMs),
      pace(timing.bodyRate, timing.silenceMs)
{
}

void WaitingDeadlines::headBegan(qint64 requestStartMs)
{
    phase = Phase::Head;
    requestStart = requestStartMs;
}

void WaitingDeadlines::bodyBegan(qint64 nowMs, qint64 received, qint64 bodySize)
{
    phase = Phase::Body;
    pace.start(nowMs, received, bodySize);
}

void WaitingDeadlines::closingBegan(qint64 nowMs, int closingMs)
{
    phase = Phase::Closing;
    closingUntil = nowMs + closingMs;
}

qint64 WaitingDeadlines::paceEnd(qint64 received) const
{
    // The moment after the last one paid for: the first at which the body is behind.
    const qint64 paid = pace.active() ? pace.paidUntil(received) : std::numeric_limits<qint64>::max();
    // A body paid for until 5000 is first behind at 5001. The largest value stands for no limit
    // and stays as it is, since adding one would overflow.
    return paid < std::numeric_limits<qint64>::max() ? paid + 1 : paid;
}

qint64 WaitingDeadlines::bodyLimit(qint64 received) const
{
    return std::min({requestStart + timing.requestMs, paceEnd(received), lastBytes + timing.silenceMs});
}

WaitingDeadlines::Verdict WaitingDeadlines::judge(qint64 nowMs, qint64 received) const
{
    const bool silent = nowMs >= lastBytes + timing.silenceMs;
    switch (phase) {
        case Phase::Connected:
            if (helloPending && nowMs >= helloBy)
                return Verdict::NoHello;
            return silent ? Verdict::Silent : Verdict::Wait;
        case Phase::Head:
            return silent || nowMs >= requestStart + timing.headMs ? Verdict::HeadTooSlow : Verdict::Wait;
        case Phase::Body: {
            // The limit that was reached first decides, however late the question comes; of
            // limits reached together, the one the client is told of.
            const qint64 first = bodyLimit(received);
            if (nowMs < first)
                return Verdict::Wait;
            // With the silence limit at 118000 and the request limit at 120000, a question at
            // 125000 finds 118000 first and answers Silent, although both have passed.
            if (first == requestStart + timing.requestMs)
                return Verdict::RequestTooLong;
            if (first == paceEnd(received))
                return Verdict::BodyTooSlow;
            return Verdict::Silent;
        }
        case Phase::Closing:
            return nowMs >= closingUntil ? Verdict::ClosingOver : Verdict::Wait;
    }
    return Verdict::Wait;
}

qint64 WaitingDeadlines::nextCheck(qint64 received) const
{
    const qint64 silence = lastBytes + timing.silenceMs;
    switch (phase) {
        case Phase::Connected:
            return helloPending ? std::min(silence, helloBy) : silence;
        case Phase::Head:
            return std::min(silence, requestStart + timing.headMs);
        case Phase::Body:
            return bodyLimit(received);
        case Phase::Closing:
            return closingUntil;
    }
    return silence;
}
