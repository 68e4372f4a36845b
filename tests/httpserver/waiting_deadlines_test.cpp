// The time limits of a connection that waits in the listener, judged on a clock the test gives:
// a body that keeps its pace is never ended, whatever moment its check comes at, a pause shorter
// than the silence limit never ends it, and every limit ends what it bounds at its moment.
#include <gtest/gtest.h>

#include <vector>

#include "httpserver/BodyPace.h"
#include "httpserver/WaitingDeadlines.h"

namespace {

using Verdict = WaitingDeadlines::Verdict;

const char* nameOf(Verdict verdict)
{
    switch (verdict) {
        case Verdict::Wait:
            return "Wait";
        case Verdict::NoHello:
            return "NoHello";
        case Verdict::Silent:
            return "Silent";
        case Verdict::HeadTooSlow:
            return "HeadTooSlow";
        case Verdict::RequestTooLong:
            return "RequestTooLong";
        case Verdict::BodyTooSlow:
            return "BodyTooSlow";
        case Verdict::ClosingOver:
            return "ClosingOver";
    }
    return "?";
}

WaitingDeadlines::Timing timing()
{
    WaitingDeadlines::Timing t;
    t.silenceMs = 10000;
    t.helloMs = 3000;
    t.headMs = 30000;
    t.requestMs = 120000;
    t.bodyRate = 1000;  // a byte a millisecond: easy to follow
    return t;
}

// The bytes a body received pay for its time beyond its allowance; nothing else counts.
TEST(BodyPace, BytesPayForTimeBeyondTheAllowance)
{
    struct Case {
        const char* name;
        qint64 received;  // body bytes at the moment judged
        qint64 at;        // ms since the body began
        bool keeps;
    };
    const Case table[] = {
        {"nothing within the allowance", 0, 10000, true},
        {"nothing, a moment past it", 0, 10001, false},
        {"at its rate, then a pause just short of the allowance", 20000, 29999, true},
        {"at its rate, then a pause as long as the allowance", 20000, 30000, true},
        {"at its rate, then a pause past it", 20000, 30001, false},
        {"a fast start pays for a longer pause", 64000, 74000, true},
        {"a byte now and then falls behind", 50, 10051, false},
        {"the whole body is never behind", 100000, 1000000, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        BodyPace pace(1000, 10000);
        // The counter starts at the head's end: 300 bytes of head came before.
        pace.start(5000, 300, 100000);
        EXPECT_EQ(pace.keeps(5000 + c.at, 300 + c.received), c.keeps);
    }
    BodyPace none(0, 10000);
    none.start(0, 0, 100000);
    EXPECT_TRUE(none.keeps(1000000, 0));
    EXPECT_FALSE(none.active());
}

// Each phase of a connection ends at its limit's moment and not a millisecond before.
TEST(WaitingDeadlines, EachLimitEndsWhatItBoundsAtItsMoment)
{
    struct Case {
        const char* name;
        void (*setUp)(WaitingDeadlines&);
        bool tls;
        qint64 received;
        qint64 endsAt;
        Verdict verdict;
    };
    const Case table[] = {
        {"a TLS connection without its handshake", [](WaitingDeadlines&) {}, true, 0, 3000, Verdict::NoHello},
        {"a silent connection", [](WaitingDeadlines&) {}, false, 0, 10000, Verdict::Silent},
        {"a TLS connection silent after its handshake", [](WaitingDeadlines& d) { d.helloDone(); }, true, 0, 10000,
         Verdict::Silent},
        {"a head that stops", [](WaitingDeadlines& d) { d.headBegan(0); }, false, 0, 10000, Verdict::HeadTooSlow},
        {"a head that trickles",
         [](WaitingDeadlines& d) {
             d.headBegan(0);
             for (qint64 t = 1000; t < 30000; t += 1000)
                 d.bytesCame(t);
         },
         false, 0, 30000, Verdict::HeadTooSlow},
        {"a body that never begins: silence",
         [](WaitingDeadlines& d) {
             d.headBegan(0);
             d.bodyBegan(0, 0, 5000);
         },
         false, 0, 10000, Verdict::Silent},
        {"a body that trickles below its rate",
         [](WaitingDeadlines& d) {
             d.headBegan(0);
             d.bodyBegan(0, 0, 100000);
             for (qint64 t = 500; t <= 10000; t += 500)
                 d.bytesCame(t);
         },
         false, 40, 10041, Verdict::BodyTooSlow},
        {"a fast body that stops",
         [](WaitingDeadlines& d) {
             d.headBegan(0);
             d.bodyBegan(0, 0, 1000000);
             d.bytesCame(100);
         },
         false, 65536, 10100, Verdict::Silent},
        {"a body that keeps its pace past the request's time",
         [](WaitingDeadlines& d) {
             d.headBegan(0);
             d.bodyBegan(0, 0, 1000000000);
             for (qint64 t = 100; t < 120000; t += 100)
                 d.bytesCame(t);
         },
         false, 200000, 120000, Verdict::RequestTooLong},
        {"an answer the client does not take", [](WaitingDeadlines& d) { d.closingBegan(100, 2000); }, false, 0, 2100,
         Verdict::ClosingOver},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        WaitingDeadlines deadlines(timing(), 0, c.tls);
        c.setUp(deadlines);
        EXPECT_STREQ(nameOf(deadlines.judge(c.endsAt - 1, c.received)), "Wait");
        EXPECT_EQ(deadlines.nextCheck(c.received), c.endsAt);
        EXPECT_STREQ(nameOf(deadlines.judge(c.endsAt, c.received)), nameOf(c.verdict));
    }
}

// Bodies that keep their pace, with pauses shorter than the silence limit: the paced uploads of
// many clients (64 KiB at once, then 200 bytes every 100 ms, twice the least rate, a pause of
// 9.9 s every minute), and a body at exactly its least rate with one such pause, whose bytes pay
// for its time only up to the very moment the silence limit falls due. The connection is judged
// at every millisecond, as a timer may come at any of them: never ended, and each moment judged
// Wait names a later one for its next check, so no timer is ever set for a moment already past.
TEST(WaitingDeadlines, ABodyThatKeepsItsPaceIsNeverEnded)
{
    struct Case {
        const char* name;
        qint64 first;    // bytes at once
        qint64 piece;    // then pieces of this many bytes
        qint64 everyMs;  // this often
        int pieces;
        int pauseEvery;  // a pause of 9.9 s after this many pieces (0: one after the first 100)
    };
    const Case table[] = {
        {"paced uploads", 65536, 200, 100, 3000, 600},
        {"exactly the least rate", 0, 128, 125, 400, 0},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        WaitingDeadlines::Timing t = timing();
        t.bodyRate = 1024;
        t.requestMs = 60 * 60 * 1000;
        const qint64 head = 180;
        const qint64 size = c.first + c.piece * c.pieces;
        WaitingDeadlines deadlines(t, 0, false);
        deadlines.headBegan(0);
        deadlines.bytesCame(0);
        deadlines.bodyBegan(0, head, size);
        qint64 received = head + c.first;
        qint64 now = 0;
        qint64 judged = 0;
        for (int piece = 1; piece <= c.pieces; ++piece) {
            const bool pause = c.pauseEvery > 0 ? piece % c.pauseEvery == 0 : piece == 100;
            const qint64 arrival = now + (pause ? 9900 : c.everyMs);
            for (qint64 moment = now; moment < arrival; ++moment) {
                ASSERT_STREQ(nameOf(deadlines.judge(moment, received)), "Wait")
                    << "at " << moment << " ms, " << received << " bytes";
                ASSERT_GT(deadlines.nextCheck(received), moment);
                ++judged;
            }
            now = arrival;
            received += c.piece;
            deadlines.bytesCame(arrival);
        }
        EXPECT_EQ(received, head + size);
        EXPECT_GT(judged, 0);
        // Whole: only silence is left to judge.
        EXPECT_EQ(deadlines.nextCheck(received), now + t.silenceMs);
    }
}

// The moment a body's bytes stop paying for its time and the moment of the silence limit may
// fall together, or a millisecond apart either way: at each, a body whose bytes came is judged
// by its pace alone, and silence only by the time since its last byte; asked later, the limit
// reached first decides.
TEST(WaitingDeadlines, PaceAndSilenceMeetingAtOneMomentAreJudgedApart)
{
    struct Case {
        const char* name;
        qint64 lastByte;  // the last piece came then
        qint64 received;  // body bytes by then
        qint64 judged;
        Verdict verdict;
    };
    // Body began at 0 with a rate of 1000 B/s and 10 s of allowance: paid until 10000 + bytes.
    const Case table[] = {
        {"paid until exactly the silence limit", 5000, 5000, 15000, Verdict::Silent},
        {"paid until a moment after the silence limit", 5000, 5001, 15000, Verdict::Silent},
        {"paid until a moment before the silence limit", 5000, 4999, 15000, Verdict::BodyTooSlow},
        {"paid past the moment, bytes a moment ago", 14999, 5000, 15000, Verdict::Wait},
        {"paid exactly until the moment, bytes just now", 15000, 5000, 15000, Verdict::Wait},
        {"behind by a moment, bytes just now", 15001, 5000, 15001, Verdict::BodyTooSlow},
        // A check that comes late (a busy machine) finds the limit that was reached first.
        {"asked late: silence came first", 5000, 5001, 25000, Verdict::Silent},
        {"asked late: the pace came first", 5000, 4000, 25000, Verdict::BodyTooSlow},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        WaitingDeadlines deadlines(timing(), 0, false);
        deadlines.headBegan(0);
        deadlines.bodyBegan(0, 0, 100000);
        deadlines.bytesCame(c.lastByte);
        EXPECT_STREQ(nameOf(deadlines.judge(c.judged, c.received)), nameOf(c.verdict));
        if (c.verdict == Verdict::Wait) {
            EXPECT_GT(deadlines.nextCheck(c.received), c.judged);
        }
    }
}

}  // namespace
