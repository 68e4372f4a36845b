#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "channels/DataPacket.h"

// The requests that the other side of a remote session forwards here, run one after the other
// in the order they came, on one thread of their own (started with the first request), so
// that any number of them costs one thread and never holds up the thread that hands them in:
// the GUI thread, which the capture they run needs meanwhile. Captures run one at a time
// anyway; a request that comes while another runs waits its turn. At most maxWaiting wait
// behind the one that runs (the first of them counts as running until the thread takes it up);
// the next are refused, so that a flood holds no more than a few payloads.
class ForwardedRequestQueue {
public:
    // Runs one request on the queue's thread, its answer included.
    using Runner = std::function<void(const DataPacket& request)>;

    // What push() did with a request.
    enum class Push { Queued, Full, Stopped, NoThread };

    ForwardedRequestQueue(Runner runner, std::size_t maxWaiting);
    // stop().
    ~ForwardedRequestQueue();
    ForwardedRequestQueue(const ForwardedRequestQueue&) = delete;
    ForwardedRequestQueue& operator=(const ForwardedRequestQueue&) = delete;

    // Queues a request behind those that wait: Queued, the request moved from. Full when
    // maxWaiting wait already behind the one that runs, Stopped once stopped, NoThread when the
    // system gave no thread to run it on (its reason in why, when given): the request is left to
    // the caller.
    Push push(DataPacket& request, std::string* why = nullptr);
    // Drops the requests that wait and waits for the one that runs to end; called on the GUI
    // thread it serves the thread's events meanwhile (the capture closes its windows through
    // them). Nothing is taken afterwards.
    void stop();

private:
    void work();

    Runner runner;
    const std::size_t maxWaiting;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DataPacket> waiting;
    bool running = false;
    bool stopping = false;
    bool finished = false;
    std::thread worker;
};
