/*
 * Runs the receive loop of the sync-view channel on a worker thread and pairs requests from other
 * threads with their replies. An incoming packet is filtered, unwrapped and emitted by its inner
 * id, or stored if it is a reply. request() enters an id in waitList, sends, and waits until
 * storeResponse() clears the flag of that entry; getResponse() then takes the reply out. One mutex
 * guards the two maps, the id counter, the connection flags and the wait strategy. Requests
 * succeed only after setConnected(true) and while run() is looping, because run() is what stores
 * replies.
 */
#include "syncview/SyncViewDispatcher.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/LogFormat.h"
#include "channels/LocalSocketTransport.h"
#include "syncview/SyncViewPacket.h"

namespace {

constexpr int LogWarning = 1;
constexpr int LogCritical = 2;
constexpr int LogDebug = 3;
// Channel control types (connected, disconnected, terminated, ...) lie below every sync-view type.
constexpr std::uint16_t FirstSyncViewType = 7;

}  // namespace

SyncViewDispatcher::SyncViewDispatcher(QObject* parent, VirtualChannel* root)
    : QObject(parent), channel(SYNCVIEW_CHANNEL, root), maxPacketSize(LocalSocketTransport::configuredMaxPacketSize())
{
    // Qt can queue a signal argument to another thread only when its type is registered, so this
    // comes before the first emit.
    registerDataPacketMetaType();
}

SyncViewDispatcher::~SyncViewDispatcher()
{
    // The QPointer is null when start() was never called or the finished thread object has already
    // been deleted.
    if (thread)
        stop();
}

void SyncViewDispatcher::setWindowLookup(std::function<bool(std::uint32_t)> lookup)
{
    // Stored without the mutex, and the receive loop reads it without one too, which is why it has
    // to be set before start().
    hasWindow = std::move(lookup);
}

void SyncViewDispatcher::setWaitStrategy(WaitStrategy strategy)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Read again under the mutex on each round of waitForResponse(), so a wait in progress takes
    // up the change at its next round.
    waitStrategy = strategy;
}

void SyncViewDispatcher::start()
{
    auto* worker = new QThread;
    thread = worker;
    // Moving this object makes the started signal run run() on the worker instead of the caller's
    // thread. Qt does not move an object that has a parent, and the move must be made from the
    // thread the object lives in.
    moveToThread(worker);
    connect(worker, &QThread::started, this, &SyncViewDispatcher::run);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::InheritPriority);
}

void SyncViewDispatcher::stop()
{
    // Termination has to come before the wait: the loop in run() ends only once the channel is
    // terminated, so waiting first would block.
    channel.terminate(true);
    if (QThread* worker = thread.data())
        worker->wait();
}

void SyncViewDispatcher::run()
{
    while (!channel.isTerminated()) {
        DataPacket packet = channel.read(-1);
        // The empty packet of a wake-up or of the channel's end.
        if (packet.payload.empty())
            continue;
        // A state notice of channel 100 itself (the peer terminated it, the link went down)
        // carries a text, not a window packet.
        if (packet.uType < FirstSyncViewType)
            continue;
        // Measured before unwrap(), on the same wrapped payload that send() checks, so both
        // directions apply the limit to the same quantity.
        if (packet.payload.size() > maxPacketSize) {
            logMessage(LogWarning, makeString("SyncViewDispatcher::run(): packet of ", packet.payload.size(),
                                              " bytes is above the limit of ", maxPacketSize, " and is dropped"));
            continue;
        }
        // From here on uId is the inner id that selects the receiver, no longer that of the
        // channel.
        packet.unwrap();
        switch (packet.uId) {
            case SYNCVIEW_MASTER:
                deliverToWindow(packet, "MasterWindow", &SyncViewDispatcher::masterEvent);
                break;
            case SYNCVIEW_SLAVE:
                deliverToWindow(packet, "SlaveWindow", &SyncViewDispatcher::slaveEvent);
                break;
            case SYNCVIEW_WEBAPI:
                emit webapiEvent(packet);
                break;
            case SYNCVIEW_MAINWINDOW:
                deliverToWindow(packet, "MainWindow", &SyncViewDispatcher::mainWindowEvent);
                break;
            case SYNCVIEW_RESPONSE:
                storeResponse(packet);
                break;
            default:
                logMessage(LogWarning, makeString("SyncViewDispatcher::run(): Unknown packet id: ", packet.uId,
                                                  ", uType: ", packet.uType, ", uLen: ", packet.uLen));
                break;
        }
    }
    // run() was started from the thread's event loop, which goes on after run() returns. Without
    // quit() the thread would never finish and stop() would wait forever.
    if (QThread* current = QThread::currentThread())
        current->quit();
}

void SyncViewDispatcher::deliverToWindow(const DataPacket& packet, const char* windowName,
                                         void (SyncViewDispatcher::*signal)(DataPacket))
{
    // With no lookup set, the window counts as absent. That affects only the log line, as the
    // signal is emitted in both cases.
    if (!hasWindow || !hasWindow(packet.uId))
        logMessage(LogCritical, makeString("SyncViewDispatcher::run(): DataPacket will not be delivered to ",
                                           windowName, " as it does not exist!"));
    emit(this->*signal)(packet);
}

void SyncViewDispatcher::storeResponse(const DataPacket& packet)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto entry = waitList.find(packet.uRemoteId);
        if (entry != waitList.end()) {
            // The reply is stored and the flag cleared under one lock, so a requester that sees
            // the flag cleared finds its reply. All requesters share one condition variable, hence
            // notify_all; each rechecks its own id.
            waitListResponse[packet.uRemoteId] = packet;
            entry->second = false;
            responded.notify_all();
            return;
        }
    }
    logMessage(LogCritical,
               makeString("Could not find and unlock response: uRemoteId=", packet.uRemoteId, ", type=", packet.uType));
}

bool SyncViewDispatcher::send(DataPacket packet)
{
    // A packet already addressed to the channel is taken as wrapped; wrapping it again would hide
    // its inner id from the receiver.
    if (packet.uId != SYNCVIEW_CHANNEL) {
        packet.wrap();
        packet.uId = SYNCVIEW_CHANNEL;
        packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    }
    // The payload of channel 100's packet is what the other side's limit applies to.
    if (packet.payload.size() > maxPacketSize) {
        logMessage(LogCritical, makeString("SyncViewDispatcher::send(): packet of type ", packet.uType, " with ",
                                           packet.payload.size(), " bytes is above the limit of ", maxPacketSize,
                                           " and is not sent"));
        return false;
    }
    return channel.send(packet);
}

bool SyncViewDispatcher::fits(std::size_t payloadBytes) const
{
    // The room left must hold the DataPacket::Size bytes that wrapping adds. The first comparison
    // keeps the unsigned subtraction from wrapping round when the payload exceeds the limit.
    return payloadBytes <= maxPacketSize && maxPacketSize - payloadBytes >= DataPacket::Size;
}

std::uint32_t SyncViewDispatcher::followingRemoteId(std::uint32_t id)
{
    return id == 0xFFFFFFFFu ? 1u : id + 1u;
}

bool SyncViewDispatcher::sendSync(DataPacket& packet, DataPacket& reply, bool waitForever)
{
    return request(packet, reply, waitForever ? 0 : WaitPeriodsLimit);
}

bool SyncViewDispatcher::sendSync(DataPacket& packet, DataPacket& reply, std::chrono::milliseconds limit)
{
    // Rounds up to whole periods, so a wait is never shorter than asked: 25 ms gives (25 + 9) / 10
    // = 3 periods, or 30 ms. Zero or less gives 0, which means no limit.
    const long periods = limit.count() <= 0 ? 0 : long((limit.count() + WaitPeriodMs - 1) / WaitPeriodMs);
    return request(packet, reply, periods);
}

bool SyncViewDispatcher::request(DataPacket& packet, DataPacket& reply, long limitPeriods)
{
    if (!channel.isConnected()) {
        logMessage(LogWarning, makeString("SyncViewDispatcher::sendSync called, but vc is disconnected. packet type = ",
                                          packet.uType));
        return false;
    }
    std::uint32_t id = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // After the session went down (unlockAllResponses) nothing waits for the peer until it
        // is reported again: a request made in between would wait for an answer that never comes.
        if (!connected || released) {
            logMessage(LogWarning,
                       makeString("SyncViewDispatcher::sendSync called, but dispatcher is disconnected. packet type = ",
                                  packet.uType));
            return false;
        }
        id = nextRemoteId;
        nextRemoteId = followingRemoteId(nextRemoteId);
        // Entered before the packet leaves, so that even the fastest reply finds it.
        waitList[id] = true;
    }
    // The caller's packet keeps this id after the call. send() works on a copy, so the wrapping
    // does not show in it.
    packet.uRemoteId = id;
    const std::uint16_t type = packet.uType;
    // Sent without holding the mutex, which storeResponse() needs. If the reply arrives before the
    // wait begins, the flag is already cleared and waitForResponse() returns at once.
    const bool sent = send(packet);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!sent || !waitForResponse(lock, id, type, limitPeriods)) {
            // Forgotten with its time-out, so that a late reply is dropped rather than kept.
            waitList.erase(id);
            waitListResponse.erase(id);
            return false;
        }
    }
    // A wait ended by unlockAllResponses() also gets here, normally with nothing stored;
    // getResponse() then logs, forgets the id and returns false.
    return getResponse(id, reply);
}

bool SyncViewDispatcher::isWaiting(std::uint32_t id) const
{
    auto entry = waitList.find(id);
    return entry != waitList.end() && entry->second;
}

bool SyncViewDispatcher::waitForResponse(std::unique_lock<std::mutex>& lock, std::uint32_t id, std::uint16_t type,
                                         long limitPeriods)
{
    using std::chrono::milliseconds;
    const auto period = milliseconds(WaitPeriodMs);
    long periods = 0;
    // Every deadline is computed from this one start, so early wake-ups and log lines do not
    // lengthen the wait.
    const auto start = std::chrono::steady_clock::now();
    while (isWaiting(id)) {
        if (waitStrategy == WaitStrategy::Polling) {
            lock.unlock();
            std::this_thread::sleep_for(period);
            lock.lock();
            ++periods;
        } else {
            // Woken by the reply or unlockAllResponses; the periods are counted from the clock
            // so that the limits are the same as when polling.
            long nextStop = (periods / WaitPeriodsPerLog + 1) * WaitPeriodsPerLog;
            // With a limit of 300 the first stop is min(1000, 300) = 300 periods, 3 s after the
            // start. Without a limit the stops are 1000, 2000 and so on, one for each log line.
            if (limitPeriods > 0)
                nextStop = std::min(nextStop, limitPeriods);
            responded.wait_until(lock, start + period * nextStop, [&] { return !isWaiting(id); });
            if (!isWaiting(id))
                break;
            periods = nextStop;
        }
        if (limitPeriods > 0 && periods >= limitPeriods) {
            logMessage(LogCritical, makeString("Timeout has elapsed for sendSync message of type: ", type));
            return false;
        }
        if (periods % WaitPeriodsPerLog == 0 && isWaiting(id))
            logMessage(LogDebug,
                       makeString("Waiting Zentrel client for response ", periods * WaitPeriodMs / 1000, "s."));
    }
    return true;
}

bool SyncViewDispatcher::getResponse(std::uint32_t remoteId, DataPacket& reply)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto stored = waitListResponse.find(remoteId);
        if (stored != waitListResponse.end()) {
            // Moved out and erased, so a reply can be fetched only once.
            reply = std::move(stored->second);
            waitListResponse.erase(stored);
            found = true;
        }
        waitList.erase(remoteId);
    }
    if (!found)
        logMessage(LogCritical, makeString("SyncViewDispatcher::getResponse: Could not find uid ", remoteId,
                                           " in waitListResponse!"));
    return found;
}

void SyncViewDispatcher::unlockAllResponses()
{
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& entry : waitList) {
        logMessage(
            LogCritical,
            makeString(" SyncViewDispatcher::unlockAllResponses(): Unlocking response with remote_id: ", entry.first));
        // The entries stay in the map with their flag cleared; each requester removes its own in
        // getResponse().
        entry.second = false;
    }
    // Set under the same lock as the flags, so no new request can slip in between and be left
    // waiting.
    released = true;
    responded.notify_all();
}

void SyncViewDispatcher::setConnected(bool isConnected)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Passing false refuses new requests but does not end waits already running;
    // unlockAllResponses() does that.
    connected = isConnected;
    if (isConnected)
        released = false;
}

bool SyncViewDispatcher::isConnected() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return connected;
}
