#include "signpad/PictureDecoder.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/JpegScans.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "platform/memory/OwnMapping.h"
#include "platform/monitors/Monitors.h"
#include "platform/worker/MemoryFile.h"
#include "platform/worker/Worker.h"
#include "signpad/EarlyPicture.h"
#include "signpad/PictureBudget.h"

namespace TORVEX {
namespace SignPad {

namespace {

const char programName[] = "zentrel-picture";
constexpr std::int64_t bytesPerMiB = std::int64_t(1) << 20;
constexpr int bytesPerPixel = 4;
constexpr int millisecondsPerSecond = 1000;
// The wall-clock limit is this many times the processor-time limit: a loaded machine gives the
// program less than all of a core.
constexpr int wallClockFactor = 3;
constexpr int levelCritical = 2;
constexpr std::int64_t microsecondsPerMillisecond = 1000;
// A decoder that holds this much more after a picture, what the picture took given back, than it
// held after its first one is replaced: what it keeps would stay with it for good. More than the
// pixels it keeps for the next picture (zentrel-picture: keptPixelBytes).
constexpr std::int64_t keptGrowthBytes = 32 * bytesPerMiB;
// The processor time an exchange with a decoder may take beyond what the decoder is told to end
// itself at: its own clock ends it first; the exchange's bound is what holds one that cannot.
constexpr std::int64_t processorSlackMs = 250;
// A decoder killed within this of its processor time was ended by its own clock.
constexpr std::int64_t ownLimitToleranceMs = 50;

// Decoders kept started ahead of the pictures that need them, from start-up: what a capture's
// pictures commonly take side by side (its background and a few buttons' pictures). A request
// that took more (a document's pages) starts them for itself; once they are idle they go.
constexpr int decodersKept = 4;

// Set before main runs by some programs: made on first use.
struct ProgramChoice {
    std::mutex lock;
    std::string path;
};
ProgramChoice& programChoice()
{
    static ProgramChoice choice;
    return choice;
}

struct Limits {
    std::int64_t memory;
    std::int64_t seconds;

    // A picture's processor time, and the wall time it may take.
    std::int64_t pictureMs() const { return std::max<std::int64_t>(seconds, 1) * millisecondsPerSecond; }
    std::int64_t pictureWallMs() const { return pictureMs() * wallClockFactor; }
};

Limits limits()
{
    return {Setting::read(Setting::pictureDecoderMemory), Setting::read(Setting::pictureDecoderSeconds)};
}

std::string memoryText(const Limits& l)
{
    return std::to_string(l.memory / bytesPerMiB) + " MiB ([pictures] decoderMemory)";
}

std::string secondsText(const Limits& l)
{
    return std::to_string(l.seconds) + " s of processor time ([pictures] decoderSeconds)";
}

// A format name as a file suffix: letters, digits and a few signs, no path and no option.
bool plainFormat(const std::string& format)
{
    if (format.empty() || format.size() > 16)
        return false;
    for (char c : format) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
            return false;
    }
    return true;
}

void releaseMapping(void* mapping)
{
    delete static_cast<Platform::Memory::OwnMapping*>(mapping);
}

PictureDecoder::Result refused(std::string why, bool bounded = true)
{
    return {QImage(), std::move(why), bounded, false};
}

void releaseView(void* view)
{
    delete static_cast<Platform::Worker::MemoryFile::View*>(view);
}

QImage pictureOver(const unsigned char* pixels, const PictureDecoder::ReplyHead& head, QImageCleanupFunction cleanup,
                   void* owner)
{
    return QImage(pixels, head.width, head.height, head.bytes_per_line, static_cast<QImage::Format>(head.format),
                  cleanup, owner);
}

PictureDecoder::Result noMemoryFor(const PictureDecoder::ReplyHead& head)
{
    return refused("no memory for a picture of " + std::to_string(head.width) + " x " + std::to_string(head.height) +
                   " pixels");
}

// The picture of a reply that says it decoded one, checked against the bounds before anything is
// allocated for it. Its pixels are used where the decoder put them once the file is sealed (the
// decoder can no longer change or cut them short); a file that cannot be sealed is copied.
PictureDecoder::Result pictureOf(Platform::Worker::MemoryFile& reply, const PictureDecoder::ReplyHead& head,
                                 bool releaseEncoded)
{
    using Platform::Worker::MemoryFile;
    const QImage::Format format = static_cast<QImage::Format>(head.format);
    if (!PictureDecoder::within_bounds(head.width, head.height) ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) ||
        head.bytes_per_line != head.width * bytesPerPixel)
        return refused("the picture decoder answered a picture of " + std::to_string(head.width) + " x " +
                       std::to_string(head.height) + " pixels that is out of bounds");
    const std::size_t bytes = std::size_t(head.bytes_per_line) * std::size_t(head.height);
    const std::int64_t offset = head.pixels_offset;
    if (offset < PictureDecoder::detail_offset || offset % MemoryFile::pageSize() != 0 ||
        offset > PictureDecoder::largest_encoded + MemoryFile::pageSize())
        return refused("the picture decoder's answer is cut short");
    // The encoded picture before the pixels is not needed any more, unless its owner still uses it.
    if (releaseEncoded)
        reply.release(0, offset);
    const bool sealed = reply.seal();
    if (MemoryFile::sizeOf(reply.descriptor()) != offset + std::int64_t(bytes))
        return refused("the picture decoder's answer is cut short");
    const QSize own = head.source_width > 0 && head.source_height > 0 ? QSize(head.source_width, head.source_height)
                                                                      : QSize(head.width, head.height);
    if (sealed) {
        auto view = std::make_unique<MemoryFile::View>(MemoryFile::map(reply.descriptor(), offset, bytes));
        if (view->valid()) {
            QImage picture = pictureOver(view->data(), head, releaseView, view.get());
            if (picture.isNull())
                return noMemoryFor(head);
            view.release();  // the picture owns it now
            return {picture, std::string(), false, false, own};
        }
    }
    auto mapping = std::make_unique<Platform::Memory::OwnMapping>(bytes);
    if (!mapping->valid())
        return noMemoryFor(head);
    if (!MemoryFile::readAt(reply.descriptor(), offset, mapping->data(), bytes))
        return refused("the picture decoder's answer cannot be read");
    QImage picture = pictureOver(mapping->data(), head, releaseMapping, mapping.get());
    if (picture.isNull())
        return noMemoryFor(head);
    mapping.release();  // the picture owns it now
    return {picture, std::string(), false, false, own};
}

PictureDecoder::Result budgetRefusal(PictureBudget& budget)
{
    budget.exhaust();
    return {QImage(), budget.refusal(), true, true};
}

// A decoder kept started, and what it was started with.
struct Decoder {
    Platform::Worker::Process process;
    std::string program;
    std::int64_t memory = 0;
    std::int64_t settledBytes = 0;  // resident after its first picture; 0 before
};

// The decoders kept: one picture at a time each.
struct Decoders {
    std::mutex lock;
    std::condition_variable freed;
    std::vector<std::unique_ptr<Decoder>> kept;
    std::vector<bool> busy;
    // Decoders kept started ahead of requests (see readyAhead), and the thread that starts them.
    int ready = 0;
    bool readying = false;
    bool ending = false;
    int holds = 0;  // hold_decoders() not released yet
    std::thread readier;

    Decoders()
    {
        for (int i = 0; i < PictureDecoder::most_decoders(); ++i) {
            kept.push_back(std::make_unique<Decoder>());
            busy.push_back(false);
        }
    }
    ~Decoders()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ending = true;
        }
        if (readier.joinable())
            readier.join();
    }
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;

    // How many more decoders are to be started to have `wanted` (under lock); one in use counts.
    int missing(int wanted) const
    {
        int started = 0;
        for (std::size_t i = 0; i < kept.size(); ++i)
            started += busy[i] || kept[i]->process.isRunning() ? 1 : 0;
        return ending ? 0 : std::max(0, wanted - started);
    }
};

Decoders& decoders()
{
    // The program's path is looked up by the thread that starts decoders ahead, until the
    // decoders go: it is made first, so that it goes after them.
    programChoice();
    static Decoders all;
    return all;
}

// A decoder taken for one picture: a started one while there is one free. One taken to be
// started ahead is one that is not started, while there is one.
class Lease {
public:
    enum class Prefer { started, stopped };

    explicit Lease(Prefer prefer = Prefer::started) : all(decoders())
    {
        std::unique_lock<std::mutex> guard(all.lock);
        all.freed.wait(guard, [&] { return std::find(all.busy.begin(), all.busy.end(), false) != all.busy.end(); });
        std::size_t chosen = all.kept.size();
        for (std::size_t i = 0; i < all.kept.size(); ++i) {
            if (all.busy[i])
                continue;
            if (chosen == all.kept.size())
                chosen = i;
            if (all.kept[i]->process.isRunning() == (prefer == Prefer::started)) {
                chosen = i;
                break;
            }
        }
        index = chosen;
        all.busy[index] = true;
    }
    ~Lease()
    {
        {
            std::lock_guard<std::mutex> guard(all.lock);
            all.busy[index] = false;
        }
        all.freed.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Decoder& decoder() { return *all.kept[index]; }

private:
    Decoders& all;
    std::size_t index = 0;
};

// Starts the decoder unless it runs as limits ask; false with the reason. The program sets itself
// up alone: what it may do after its start-up is its own to bound.
bool ensureStarted(Decoder& decoder, const Limits& l, std::string& why)
{
    const std::string path = PictureDecoder::program();
    if (decoder.process.isRunning() && decoder.program == path && decoder.memory == l.memory)
        return true;
    // No decoder is started for a program that is quitting.
    if (Platform::Worker::stopping()) {
        why = "the program is quitting";
        return false;
    }
    Platform::ToolRun::Limits bounds;
    bounds.addressSpaceBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(l.memory, 0));
    // Processor time is bounded for each picture by the program itself and by the wait for its
    // answer: the kernel's limit would count the program's whole life.
    if (!decoder.process.start(path, {}, bounds)) {
        why = decoder.process.error();
        logTagged(levelCritical, "Signpad: ", makeString("PictureDecoder: ", path, " cannot be started: ", why));
        return false;
    }
    decoder.program = path;
    decoder.memory = l.memory;
    decoder.settledBytes = 0;
    logDebugFormat("PictureDecoder: decoder %d started", decoder.process.processId());
    return true;
}

// Runs task on `count` threads at once (this one among them) and returns when all are done.
void sideBySide(std::size_t count, const std::function<void()>& task)
{
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < count; ++i)
        helpers.emplace_back(task);
    task();
    for (std::thread& helper : helpers)
        helper.join();
}

// Starts up to `count` decoders side by side, those not started first: starting a program is
// mostly waiting for it.
void startSideBySide(std::size_t count)
{
    const Limits l = limits();
    sideBySide(count, [&l] {
        Lease lease(Lease::Prefer::stopped);
        std::string why;
        ensureStarted(lease.decoder(), l, why);
    });
}

// Stops the idle decoders beyond those kept: what a large request started is not held for good.
void retireExtra()
{
    Decoders& all = decoders();
    std::lock_guard<std::mutex> guard(all.lock);
    if (all.holds > 0)
        return;
    int running = 0;
    for (std::size_t i = 0; i < all.kept.size(); ++i) {
        if (!all.busy[i] && !all.kept[i]->process.isRunning())
            continue;
        if (++running > decodersKept && !all.busy[i]) {
            logDebugFormat("PictureDecoder: decoder %d stopped (more than %d kept)", all.kept[i]->process.processId(),
                           decodersKept);
            all.kept[i]->process.stop();
        }
    }
}

// Keeps `count` decoders started (at most one per core, and never fewer than asked before): the
// missing ones are started on a thread of their own, so that a request finds them started
// rather than waiting for them. A decoder replaced after a picture is started again this way.
void readyAhead(int count)
{
    Decoders& all = decoders();
    std::lock_guard<std::mutex> guard(all.lock);
    all.ready = std::max(all.ready, std::min(count, PictureDecoder::most_decoders()));
    if (all.readying || all.missing(all.ready) == 0 || Platform::Worker::stopping())
        return;
    // A thread that ended has let go of the lock for good.
    if (all.readier.joinable())
        all.readier.join();
    all.readying = true;
    all.readier = std::thread([&all] {
        // Until they all run, or a round starts none (the program cannot be started: the
        // picture that needs it says so).
        int before = all.ready + 1;
        for (;;) {
            int missing = 0;
            {
                std::lock_guard<std::mutex> again(all.lock);
                missing = all.missing(all.ready);
                if (missing == 0 || missing >= before) {
                    all.readying = false;
                    return;
                }
            }
            before = missing;
            startSideBySide(std::size_t(missing));
        }
    });
}

// The decoded picture or the refusal the decoder wrote into file.
PictureDecoder::Result replyOf(Platform::Worker::MemoryFile& file, const std::string& format, bool& outOfMemory,
                               bool releaseEncoded)
{
    using Platform::Worker::MemoryFile;
    PictureDecoder::ReplyHead head{};
    if (!MemoryFile::readAt(file.descriptor(), 0, &head, sizeof head) ||
        std::memcmp(head.magic, PictureDecoder::reply_magic, sizeof head.magic) != 0)
        return refused("the picture decoder gave no answer");
    const auto reason = static_cast<PictureDecoder::Reason>(head.reason);
    if (reason == PictureDecoder::Reason::decoded)
        return pictureOf(file, head, releaseEncoded);
    if (reason == PictureDecoder::Reason::measured) {
        if (!PictureDecoder::within_bounds(head.width, head.height))
            return refused("the picture decoder measured a picture of " + std::to_string(head.width) + " x " +
                           std::to_string(head.height) + " pixels that is out of bounds");
        return {QImage(), std::string(), false, false, QSize(head.width, head.height)};
    }
    outOfMemory = reason == PictureDecoder::Reason::out_of_memory;
    std::string detail;
    constexpr std::int32_t longestDetail = 1024;
    if (head.detail_length > 0 && head.detail_length <= longestDetail) {
        detail.resize(std::size_t(head.detail_length));
        if (!MemoryFile::readAt(file.descriptor(), PictureDecoder::detail_offset, &detail[0], detail.size()))
            detail.clear();
    }
    return refused(PictureDecoder::describe(reason, detail, format),
                   reason != PictureDecoder::Reason::not_a_picture && reason != PictureDecoder::Reason::unknown_format);
}

// What one exchange with a decoder told to end itself after `allowed` ms of processor time may
// take: a little more of it, and `timeout` ms of wall time.
Platform::Worker::Budget exchangeBudget(std::int64_t allowed, std::int64_t timeout)
{
    return {allowed + processorSlackMs, timeout};
}

// The picture of a decoder's answer, its processor time settled; a decoder that grew or came to
// its memory limit is not kept.
PictureDecoder::Result answered(Decoder& decoder, const std::string& answer, Platform::Worker::MemoryFile& file,
                                const std::string& format, PictureBudget& budget, std::int64_t allowed,
                                bool releaseEncoded = true)
{
    PictureDecoder::AnswerTail tail{};
    if (answer.size() != sizeof tail) {
        budget.settle(allowed, std::min(decoder.process.processorMsUsed(), allowed));
        decoder.process.stop();
        return refused("the picture decoder gave no answer");
    }
    std::memcpy(&tail, answer.data(), sizeof tail);
    budget.settle(allowed, tail.processor_microseconds / microsecondsPerMillisecond);
    bool outOfMemory = false;
    PictureDecoder::Result result = replyOf(file, format, outOfMemory, releaseEncoded);
    if (decoder.settledBytes == 0)
        decoder.settledBytes = tail.resident_bytes;
    // What it holds after coming to its limit, or beyond what it held before, is not kept for the
    // next picture.
    if (outOfMemory || tail.resident_bytes > decoder.settledBytes + keptGrowthBytes) {
        logDebugFormat("PictureDecoder: decoder %d replaced (%lld MiB resident, %s)", decoder.process.processId(),
                       static_cast<long long>(tail.resident_bytes / bytesPerMiB),
                       outOfMemory ? "came to its memory limit" : "grew");
        decoder.process.stop();
    }
    return result;
}

// The memory one picture's decoder was granted of its request's (MemoryQuestion), given back when
// the picture is done, whatever became of its decoder.
class MemoryGrant {
public:
    MemoryGrant(Decoder& decoder, PictureBudget& budget) : decoder(decoder), budget(budget) {}
    ~MemoryGrant() { give_back(); }
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;

    // Answers frame when it is a memory question (true): grants what it asks, waiting while the
    // request's other pictures hold it, and holds the decoder to it; or refuses it at once.
    bool answer(std::string& frame)
    {
        PictureDecoder::MemoryQuestion question{};
        if (frame.size() != sizeof question)
            return false;
        std::memcpy(&question, frame.data(), sizeof question);
        if (std::memcmp(question.magic, PictureDecoder::memory_magic, sizeof question.magic) != 0)
            return false;
        PictureDecoder::MemoryReply reply{};
        // One grant per picture: a second question is refused.
        if (!holding && budget.reserve_memory(question.bytes)) {
            holding = true;
            held = std::max<std::int64_t>(0, question.bytes);
            granted = held;
            bounded = decoder.process.boundGrowth(held);
            reply.granted = 1;
        } else {
            refused = std::max<std::int64_t>(1, question.bytes);
        }
        frame.assign(reinterpret_cast<const char*>(&reply), sizeof reply);
        return true;
    }
    void give_back()
    {
        if (!holding)
            return;
        holding = false;
        if (decoder.process.isRunning())
            decoder.process.boundGrowth(0);
        budget.release_memory(held);
    }
    // What a refused question asked; 0 when none was refused.
    std::int64_t refused_bytes() const { return refused; }
    // What was granted and the decoder held to (0 when it was not held to a grant).
    std::int64_t bounded_bytes() const { return bounded ? granted : 0; }

private:
    Decoder& decoder;
    PictureBudget& budget;
    bool holding = false;
    bool bounded = false;
    std::int64_t held = 0;
    std::int64_t granted = 0;
    std::int64_t refused = 0;
};

// The refusal of a picture whose decoder was refused the memory it asked, or ran out of what it
// was granted (a container whose picture is larger than its header told), naming the request's.
void nameMemoryRefusal(PictureDecoder::Result& result, const MemoryGrant& grant, const PictureBudget& budget,
                       const std::string& format)
{
    if (!result.picture.isNull())
        return;
    if (grant.refused_bytes() > 0 && budget.spent()) {
        // Refused while it waited: the budget was spent meanwhile.
        result.refusal = budget.refusal();
        result.bounded = true;
        result.budget_spent = true;
    } else if (grant.refused_bytes() > 0) {
        result.refusal = budget.memory_refusal(grant.refused_bytes());
        result.bounded = true;
    } else if (grant.bounded_bytes() > 0 &&
               result.refusal == PictureDecoder::describe(PictureDecoder::Reason::out_of_memory, "", format)) {
        result.refusal =
            "decoding the picture needs more memory than its size named, the " +
            std::to_string((grant.bounded_bytes() + (1 << 20) - 1) >> 20) + " MiB granted of the request's pictures' " +
            std::to_string((budget.memory_bytes() + (1 << 20) - 1) >> 20) + " MiB ([pictures] requestMemory)";
    }
}

// Whether a picture whose decoder did not answer goes to a decoder again.
enum class Retry { no, killed, share };

// Why a decoder that did not answer gave no picture, its processor time settled. A decoder ended
// by someone else (while `mayRetryKilled`), or one stopped at its share of the budget while the
// others left more, asks for the picture to go to a decoder again (`retry`); one ended because the
// program quits does not.
PictureDecoder::Result unanswered(Decoder& decoder, Platform::Worker::Outcome outcome, PictureBudget& budget,
                                  std::int64_t allowed, std::int64_t timeout, bool mayRetryKilled, Retry& retry)
{
    retry = Retry::no;
    const std::int64_t used = decoder.process.processorMsUsed();
    const Limits l = limits();
    const std::int64_t pictureMs = l.pictureMs();
    const std::int64_t pictureWallMs = l.pictureWallMs();
    if (outcome == Platform::Worker::Outcome::NotStarted) {
        budget.settle(allowed, 0);
        return refused("the picture decoder cannot be started: " + decoder.process.error());
    }
    const Platform::Worker::Ending ending = decoder.process.ending();
    logDebugFormat(
        "PictureDecoder: decoder %d ended after %lld ms of processor time (signal %d, exit code %d, "
        "peak %lld KiB)",
        decoder.process.processId(), static_cast<long long>(used), ending.signal, ending.exitCode,
        static_cast<long long>(ending.peakKiB));
    if (outcome == Platform::Worker::Outcome::Stopped) {
        budget.settle(allowed, std::min(used, allowed));
        return refused("decoding stopped: the program is quitting");
    }
    if (outcome == Platform::Worker::Outcome::TimedOut) {
        budget.settle(allowed, std::min(used, allowed));
        if (timeout < pictureWallMs)
            return budgetRefusal(budget);
        return refused("decoding stopped at the time limit of " +
                       std::to_string(pictureWallMs / millisecondsPerSecond) + " s (three times " + secondsText(l) +
                       ")");
    }
    // Ended: by its own processor clock at what it was allowed (or by the exchange's bound just
    // past it), or, killed sooner, by someone else.
    const bool ownLimit = outcome == Platform::Worker::Outcome::ProcessorSpent ||
                          (ending.signal == SIGKILL && used + ownLimitToleranceMs >= allowed);
    if (ending.signal == SIGKILL && !ownLimit && mayRetryKilled) {
        budget.settle(allowed, std::min(used, allowed));
        retry = Retry::killed;
        return refused("the picture decoder was ended by signal " + std::to_string(ending.signal));
    }
    budget.settle(allowed, ownLimit ? allowed : std::min(used, allowed));
    if (ownLimit && allowed < pictureMs) {
        // Stopped at its share of the budget: again with what the others left, if more.
        if (budget.unreserved_ms() > allowed) {
            retry = Retry::share;
            return refused("decoding stopped at the limit of " + secondsText(l));
        }
        return budgetRefusal(budget);
    }
    if (ownLimit || ending.signal == SIGXCPU)
        return refused("decoding stopped at the limit of " + secondsText(l));
    if (ending.signal != 0)
        return refused("the picture decoder ended by signal " + std::to_string(ending.signal) +
                       " within its limits of " + memoryText(l) + " and " + secondsText(l));
    return refused("the picture decoder gave no answer (exit code " + std::to_string(ending.exitCode) + ")");
}

// The head of a request for a picture of `format` (a plain format: at most 16 characters), scaled
// to cover `fit` or only measured.
PictureDecoder::RequestHead requestHead(const std::string& format, const QSize& fit = QSize(), bool measure = false)
{
    PictureDecoder::RequestHead head{};
    std::copy(std::begin(PictureDecoder::request_magic), std::end(PictureDecoder::request_magic), head.magic);
    std::copy(format.begin(), format.end(), head.format);
    if (fit.isValid() && !fit.isEmpty()) {
        head.fit_width = fit.width();
        head.fit_height = fit.height();
    }
    head.measure = measure ? 1 : 0;
    return head;
}

// One picture under budget; `waiting` counts the pictures of its batch (itself included) that
// hold no share of the budget yet.
PictureDecoder::Result decodeOne(const PictureDecoder::Job& job, PictureBudget& budget, std::atomic<int>& waiting)
{
    // Decoded (or being decoded) under the same budget while its request arrived; decoded again
    // here when its decoder did not answer for a reason of its own.
    QByteArray again;
    if (job.early != nullptr) {
        PictureDecoder::Result early = job.early->result();
        if (!job.early->decode_again()) {
            --waiting;
            return early;
        }
        again = job.early->encoded_bytes();
    }
    const QByteArray& encoded = job.early != nullptr ? again : job.encoded;
    const std::string& format = job.format;
    using Reason = PictureDecoder::Reason;
    if (!format.empty() && !plainFormat(format))
        return refused(PictureDecoder::describe(Reason::unknown_format, format, format), false);
    if (encoded.size() > PictureDecoder::largest_encoded)
        return refused(PictureDecoder::describe(Reason::too_long, std::string(), format));
    // Refused at once, without a decoder's time spent on it.
    if (JpegScans::isJpeg(encoded.constData(), std::size_t(encoded.size())) &&
        JpegScans::count(encoded.constData(), std::size_t(encoded.size())) > JpegScans::most)
        return refused(PictureDecoder::describe(Reason::too_many_scans, std::string(), format));

    const Limits l = limits();
    const std::int64_t pictureMs = l.pictureMs();
    const std::int64_t pictureWallMs = l.pictureWallMs();
    PictureDecoder::RequestHead head = requestHead(format, job.fit, job.measure);
    // A decoder that ended between two pictures (killed, or gone with its last one) is noticed only
    // when the next picture is handed to it: the picture goes to another, as many times as there
    // may be decoders, since all of them may have been ended together.
    int retries = PictureDecoder::most_decoders();
    bool counted = false;
    for (;;) {
        const std::int64_t allowed =
            budget.reserve_or_wait(std::max(1, waiting.load()), PictureDecoder::most_decoders(), pictureMs);
        if (!counted) {
            --waiting;
            counted = true;
        }
        if (allowed <= 0)
            return budgetRefusal(budget);
        Lease lease;
        Decoder& decoder = lease.decoder();
        // The wall time left once a decoder was free.
        const std::int64_t wallLeft = budget.wall_left_ms();
        std::string why;
        if (wallLeft <= 0) {
            budget.settle(allowed, 0);
            return budgetRefusal(budget);
        }
        if (!ensureStarted(decoder, l, why)) {
            budget.settle(allowed, 0);
            return refused("the picture decoder cannot be started: " + why);
        }
        Platform::Worker::MemoryFile file(Platform::Worker::MemoryFile::Sealing::allowed);
        if (!file.isOpen() || !file.append(encoded.constData(), std::size_t(encoded.size()))) {
            budget.settle(allowed, 0);
            return refused("the picture cannot be handed to its decoder: " + file.error());
        }
        head.processor_microseconds = allowed * microsecondsPerMillisecond;
        const std::int64_t timeout = std::min(wallLeft, pictureWallMs);
        std::string answer;
        MemoryGrant grant(decoder, budget);
        const Platform::Worker::Questions memory = [&grant](std::string& frame) { return grant.answer(frame); };
        const Platform::Worker::Outcome outcome = decoder.process.exchange(
            {{reinterpret_cast<const char*>(&head), sizeof head}}, answer,
            std::max(sizeof(PictureDecoder::AnswerTail), sizeof(PictureDecoder::MemoryQuestion)),
            exchangeBudget(allowed, timeout), file.descriptor(), memory);
        grant.give_back();

        if (outcome == Platform::Worker::Outcome::Answered) {
            PictureDecoder::Result result = answered(decoder, answer, file, format, budget, allowed);
            nameMemoryRefusal(result, grant, budget, format);
            return result;
        }
        // A decoder ended by someone else: the picture goes to a new one, this many times; one
        // stopped at its share of the budget: again with what the others left.
        Retry retry = Retry::no;
        PictureDecoder::Result result = unanswered(decoder, outcome, budget, allowed, timeout, retries > 0, retry);
        if (retry == Retry::killed)
            --retries;
        if (retry != Retry::no)
            continue;
        return result;
    }
}

}  // namespace

int PictureDecoder::most_decoders()
{
    static const int most = std::max(1, int(std::thread::hardware_concurrency()));
    return most;
}

void PictureDecoder::prestart()
{
    readyAhead(decodersKept);
}

void PictureDecoder::hold_decoders()
{
    Decoders& all = decoders();
    std::lock_guard<std::mutex> guard(all.lock);
    ++all.holds;
}

void PictureDecoder::release_decoders()
{
    {
        Decoders& all = decoders();
        std::lock_guard<std::mutex> guard(all.lock);
        if (all.holds == 0 || --all.holds > 0)
            return;
    }
    retireExtra();
}

std::vector<int> PictureDecoder::running_decoders()
{
    Decoders& all = decoders();
    std::lock_guard<std::mutex> guard(all.lock);
    std::vector<int> running;
    for (std::size_t i = 0; i < all.kept.size(); ++i) {
        if (!all.busy[i] && all.kept[i]->process.isRunning())
            running.push_back(all.kept[i]->process.processId());
    }
    return running;
}

std::string PictureDecoder::program()
{
    {
        ProgramChoice& choice = programChoice();
        std::lock_guard<std::mutex> guard(choice.lock);
        if (!choice.path.empty())
            return choice.path;
    }
    return (QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(programName)).toStdString();
}

void PictureDecoder::set_program(const std::string& path)
{
    ProgramChoice& choice = programChoice();
    std::lock_guard<std::mutex> guard(choice.lock);
    choice.path = path;
}

QSize PictureDecoder::shown_within()
{
    QSize most(pad_screen_width, pad_screen_height);
    for (const Platform::Monitors::Monitor& monitor : Platform::Monitors::listMonitors())
        most = most.expandedTo(QSize(monitor.width, monitor.height));
    return most;
}

std::string PictureDecoder::describe(Reason reason, const std::string& detail, const std::string& format)
{
    const std::string bounds =
        std::to_string(longest_side) + " pixels a side and " + std::to_string(most_pixels) + " pixels in all";
    switch (reason) {
        case Reason::decoded:
        case Reason::measured:
            return std::string();
        case Reason::not_a_picture:
            return format.empty() ? "not a picture" : "not a picture of format " + format;
        case Reason::too_large:
            return "a picture of " + detail + " pixels is larger than " + bounds;
        case Reason::too_many_scans:
            return "a JPEG picture with more than " + std::to_string(JpegScans::most) + " scans";
        case Reason::outside_reference:
            return "an SVG picture that refers to \"" + detail + "\" outside itself";
        case Reason::out_of_memory:
            return "decoding needs more memory than the decoder's limit of " + memoryText(limits());
        case Reason::unknown_format:
            return "no picture format \"" + detail + "\"";
        case Reason::too_long:
            return "a picture of more than " + std::to_string(largest_encoded) + " bytes";
        case Reason::over_request_memory:
            return PictureBudget(0).memory_refusal(std::atoll(detail.c_str()));
    }
    return "refused by the picture decoder";
}

namespace {
std::atomic<int> arrivingSlots{0};
}  // namespace

bool PictureDecoder::take_arriving_slot()
{
    const int most = std::max(1, most_decoders() / 2);
    int held = arrivingSlots.load();
    while (held < most) {
        if (arrivingSlots.compare_exchange_weak(held, held + 1))
            return true;
    }
    return false;
}

void PictureDecoder::give_arriving_slot()
{
    --arrivingSlots;
}

PictureDecoder::Result PictureDecoder::decode_arriving(Arrival& arrival, PictureBudget& budget, bool& again)
{
    again = false;
    const std::string format = "png";
    const Limits l = limits();
    const std::int64_t pictureMs = l.pictureMs();
    const std::int64_t pictureWallMs = l.pictureWallMs();
    // Such pictures are a capture's, shown on the pad and the screens.
    RequestHead head = requestHead(format, shown_within());
    head.arriving = 1;
    const std::int64_t allowed = budget.reserve_or_wait(1, most_decoders(), pictureMs);
    if (allowed <= 0)
        return budgetRefusal(budget);
    Lease lease;
    Decoder& decoder = lease.decoder();
    std::string why;
    if (!ensureStarted(decoder, l, why)) {
        budget.settle(allowed, 0);
        return refused("the picture decoder cannot be started: " + why);
    }
    // The wall time counts while the decoder works, not while the picture's bytes are awaited
    // (the connection's own time limits bound that).
    std::unique_ptr<PictureBudget::Decoding> working = std::make_unique<PictureBudget::Decoding>(budget);
    const std::int64_t wallLeft = budget.wall_left_ms();
    if (wallLeft <= 0) {
        budget.settle(allowed, 0);
        return budgetRefusal(budget);
    }
    head.processor_microseconds = allowed * microsecondsPerMillisecond;
    const std::int64_t timeout = std::min(wallLeft, pictureWallMs);
    MemoryGrant grant(decoder, budget);
    const Platform::Worker::Questions arrived = [&](std::string& frame) {
        if (grant.answer(frame))
            return true;
        ArrivalQuestion question{};
        if (frame.size() != sizeof question)
            return false;
        std::memcpy(&question, frame.data(), sizeof question);
        if (std::memcmp(question.magic, arrival_magic, sizeof question.magic) != 0)
            return false;
        working.reset();
        bool complete = false;
        ArrivalReply reply{};
        reply.available = arrival.wait_for(question.wanted, complete);
        reply.complete = complete ? 1 : 0;
        working = std::make_unique<PictureBudget::Decoding>(budget);
        frame.assign(reinterpret_cast<const char*>(&reply), sizeof reply);
        return true;
    };
    // The time spent waiting for the picture's bytes counts against neither bound.
    std::string answer;
    const Platform::Worker::Outcome outcome =
        decoder.process.exchange({{reinterpret_cast<const char*>(&head), sizeof head}}, answer,
                                 std::max(sizeof(AnswerTail), sizeof(ArrivalQuestion)),
                                 exchangeBudget(allowed, timeout), arrival.file().descriptor(), arrived);
    grant.give_back();
    if (outcome == Platform::Worker::Outcome::Answered) {
        Result result = answered(decoder, answer, arrival.file(), format, budget, allowed, false);
        nameMemoryRefusal(result, grant, budget, format);
        return result;
    }
    Retry retry = Retry::no;
    Result result = unanswered(decoder, outcome, budget, allowed, timeout, true, retry);
    again = retry != Retry::no;
    return result;
}

PictureDecoder::Result PictureDecoder::decode(const QByteArray& encoded, const std::string& format)
{
    return std::move(decode_all({Job{encoded, format}}).front());
}

std::vector<PictureDecoder::Result> PictureDecoder::decode_all(const std::vector<Job>& jobs)
{
    return decode_all(jobs, PictureBudget::current());
}

std::vector<PictureDecoder::Result> PictureDecoder::decode_all(const std::vector<Job>& jobs, PictureBudget* budget)
{
    std::vector<Result> results(jobs.size());
    if (jobs.empty())
        return results;
    std::unique_ptr<PictureBudget> own;
    if (budget == nullptr) {
        // Pictures of no request (a pad's own, a page shown again) are held to the limits of each
        // picture alone: the wall time of each, for each of them.
        own = std::make_unique<PictureBudget>(limits().pictureWallMs() * std::int64_t(jobs.size()));
        budget = own.get();
    }
    const std::size_t decoding = std::min(jobs.size(), std::size_t(most_decoders()));
    // The decoders the pictures will use are started first, side by side, unless they were started
    // ahead: starting a program is the service's time, not the pictures'.
    if (decoding > 1) {
        Decoders& all = decoders();
        std::unique_lock<std::mutex> guard(all.lock);
        const int missing = all.missing(int(decoding));
        guard.unlock();
        if (missing > 0)
            startSideBySide(std::size_t(missing));
    }
    {
        const PictureBudget::Decoding inBudget(*budget);
        std::atomic<std::size_t> next{0};
        std::atomic<int> waiting{int(jobs.size())};
        sideBySide(decoding, [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();)
                results[i] = decodeOne(jobs[i], *budget, waiting);
        });
    }
    // Those an ordinary capture takes are kept started for the next request (one replaced after
    // its picture is started again now); more than those go.
    readyAhead(std::min(int(decoding), decodersKept));
    retireExtra();
    return results;
}

}  // namespace SignPad
}  // namespace TORVEX
