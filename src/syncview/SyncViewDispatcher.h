#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "channels/DataPacketMetaType.h"
#include "channels/VirtualChannel.h"

class QThread;

// The process's one endpoint of the synchronized-window channel (100). Its own thread reads
// every packet that arrives on the channel and hands it, by its inner id, to the preview,
// display or toolbox window or to the WebApi through queued signals (each receiver gets its
// own copy); replies (id 105) complete the requests made with sendSync, matched by uRemoteId.
//
// send() never blocks; a packet larger than the receiving side takes (INI "channels"
// "maxPacketSize", whose receivers drop it, some with the whole link) is not sent at all.
// sendSync() blocks only its caller until the reply, at most 3 s for window queries and
// commands or as long as its caller says, and may be called from several threads at once; the reply is stored by the
// dispatcher's thread, which never waits for a requester. A request that ends without a reply (time-out, disconnect,
// unlockAllResponses) leaves nothing behind: a reply arriving later is dropped with a log line.
class SyncViewDispatcher : public QObject {
    Q_OBJECT
public:
    // Limits of a request's wait: 300 periods of 10 ms, or without limit with a log line every
    // 1000 periods (10 s).
    static constexpr int WaitPeriodMs = 10;
    static constexpr int WaitPeriodsLimit = 300;
    static constexpr int WaitPeriodsPerLog = 1000;

    // How a requester waits for its reply: woken by the reply (the normal way), or looking
    // every period (kept to measure the two side by side).
    enum class WaitStrategy { Wakeup, Polling };

    // Channel 100 below `root`; the process-wide root channel when none is given.
    explicit SyncViewDispatcher(QObject* parent = nullptr, VirtualChannel* root = nullptr);
    // Stops the thread when it still runs.
    ~SyncViewDispatcher() override;

    // One-way: wraps a window or command packet (uId 101..105) for the channel, unless its uId
    // is already 100, and queues it. False (logged) when it is too large to send.
    bool send(DataPacket packet);
    // Whether a window or command packet with `payloadBytes` bytes of payload is small enough
    // to send.
    bool fits(std::size_t payloadBytes) const;
    // Sends `packet` as a request with a fresh uRemoteId and waits for its reply, which is
    // copied into `reply`; false (logged) when the channel or the peer is down, when the packet
    // is too large to send, on time-out and when unlockAllResponses ended the wait.
    // `waitForever` drops the time limit of 3 s.
    bool sendSync(DataPacket& packet, DataPacket& reply, bool waitForever);
    // The same with a time limit of `limit` (none when it is not positive); a long wait is
    // logged every 10 s.
    bool sendSync(DataPacket& packet, DataPacket& reply, std::chrono::milliseconds limit);
    // Takes the reply stored for `remoteId` out; false (logged) when there is none. Either way
    // the request is forgotten.
    bool getResponse(std::uint32_t remoteId, DataPacket& reply);
    // Ends every current wait of sendSync without a reply (the session went down); requests
    // made after it are refused until the peer is reported connected again.
    void unlockAllResponses();
    // Whether the peer is there, as the command channel reports it.
    void setConnected(bool connected);
    bool isConnected() const;
    // Terminates channel 100 (telling the peer) and waits for the thread to finish. Called by
    // the thread that started the dispatcher.
    void stop();

    // Whether this side has a window for 101, 102 or 104; a packet for one that has none is
    // logged and emitted all the same. Set before start().
    void setWindowLookup(std::function<bool(std::uint32_t windowId)> hasWindow);
    void setWaitStrategy(WaitStrategy strategy);

    // The uRemoteId after `id`: 1 follows 0xFFFFFFFF, so no request ever carries 0.
    static std::uint32_t followingRemoteId(std::uint32_t id);

signals:
    void webapiEvent(DataPacket packet);
    void slaveEvent(DataPacket packet);
    void masterEvent(DataPacket packet);
    void mainWindowEvent(DataPacket packet);

public slots:
    // Runs run() on a thread of its own, which deletes itself when it finishes.
    void start();
    // The receive loop; ends when channel 100 is terminated.
    void run();

private:
    // A reply from the dispatcher's thread: stored when its request still waits, else dropped.
    void storeResponse(const DataPacket& packet);
    // With the mutex held: waits until the request `id` no longer waits; false on time-out.
    // `limitPeriods` 0: without limit.
    bool waitForResponse(std::unique_lock<std::mutex>& lock, std::uint32_t id, std::uint16_t type, long limitPeriods);
    bool request(DataPacket& packet, DataPacket& reply, long limitPeriods);
    bool isWaiting(std::uint32_t id) const;
    // Logged and emitted for a window of this side: `hasWindow` tells whether it exists.
    void deliverToWindow(const DataPacket& packet, const char* windowName,
                         void (SyncViewDispatcher::*signal)(DataPacket));

    VirtualChannel channel;
    QPointer<QThread> thread;
    std::function<bool(std::uint32_t)> hasWindow;
    const std::uint32_t maxPacketSize;

    mutable std::mutex mutex;
    std::condition_variable responded;
    std::uint32_t nextRemoteId = 1;
    std::map<std::uint32_t, bool> waitList;
    std::map<std::uint32_t, DataPacket> waitListResponse;
    bool connected = false;
    // unlockAllResponses ran and the peer has not been reported connected since.
    bool released = false;
    WaitStrategy waitStrategy = WaitStrategy::Wakeup;
};
