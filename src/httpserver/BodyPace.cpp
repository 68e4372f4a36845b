#include "httpserver/BodyPace.h"

#include <limits>

void BodyPace::start(qint64 nowMs, qint64 received, qint64 bodySize)
{
    begun = nowMs;
    mark = received;
    size = bodySize;
}

qint64 BodyPace::paidUntil(qint64 received) const
{
    const qint64 came = received - mark;
    // The whole body is here: nothing more is due.
    if (came >= size)
        return std::numeric_limits<qint64>::max();
    return begun + allowance + came * 1000 / rate;
}
