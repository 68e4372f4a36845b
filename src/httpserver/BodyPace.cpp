#include "httpserver/BodyPace.h"

void BodyPace::start(qint64 received, qint64 bodySize)
{
    mark = received;
    left = bodySize;
    if (active())
        end.setRemainingTime(windowMs);
}

bool BodyPace::keeps(qint64 received)
{
    if (!active() || !end.hasExpired())
        return true;
    const qint64 came = received - mark;
    if (came >= left) {
        left = 0;
        return true;
    }
    if (came < qMin(rate * windowMs / 1000, left))
        return false;
    left -= came;
    mark = received;
    end.setRemainingTime(windowMs);
    return true;
}
