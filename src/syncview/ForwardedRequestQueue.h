#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "channels/DataPacket.h"

// The requests that the other side of a remote session forwards here, run one after the other
// in the order they came, on one thread of their own (started with the first request), so
// that any number of them costs one thread and never holds up the thread that hands them in:
// the GUI thread, which the capture they run needs meanwhile. Captures run one at a time
// anyway; a request that comes while another runs waits its turn.
class ForwardedRequestQueue {
public:
    // Runs one request on the queue's thread, its answer included.
    using Runner = std::function<void(const DataPacket& request)>;

    explicit ForwardedRequestQueue(Runner runner);
    // stop().
    ~ForwardedRequestQueue();
    ForwardedRequestQueue(const ForwardedRequestQueue&) = delete;
    ForwardedRequestQueue& operator=(const ForwardedRequestQueue&) = delete;

    // Queues a request behind those that wait; false (dropped) once stopped.
    bool push(DataPacket request);
    // Drops the requests that wait and waits for the one that runs to end; called on the GUI
    // thread it serves the thread's events meanwhile (the capture closes its windows through
    // them). Nothing is taken afterwards.
    void stop();
    // Requests waiting or running.
    std::size_t pending() const;

private:
    void work();

    Runner runner;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<DataPacket> waiting;
    bool running = false;
    bool stopping = false;
    bool finished = false;
    std::thread worker;
};
