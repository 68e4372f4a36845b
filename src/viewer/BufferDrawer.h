#pragma once

#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The one thread on which a view draws its page buffers: the page's picture scaled and the
// overlay drawn over it, never on the GUI thread. It draws one buffer at a time, in the order
// of the list the view asks for; a newer list replaces the one that waits, so that quick zooming
// or paging leaves at most the drawing under way and the newest list behind it. A drawing under
// way is finished (a page cannot be half drawn), and what it drew is kept like any other until
// the view takes or drops it; after each drawing the view is told (drawn), so that it paints it.
//
// All members but the thread's own loop are meant for the view's thread. The draw and drawn
// functions run on the drawer's thread; the owner keeps what they reach alive until cancel() has
// returned or the drawer is gone. The destructor stops and joins the thread.
class BufferDrawer {
public:
    // One page at one scale, for the page's content at one generation.
    struct Key {
        int page = 0;
        double scale = 0.0;
        std::uint64_t generation = 0;
        bool operator==(const Key& other) const
        {
            return page == other.page && scale == other.scale && generation == other.generation;
        }
    };
    struct Drawn {
        Key key;
        QImage image;
    };
    using Draw = std::function<QImage(int page, double scale)>;
    using Notify = std::function<void()>;

    explicit BufferDrawer(Draw draw, Notify drawn = Notify());
    ~BufferDrawer();
    BufferDrawer(const BufferDrawer&) = delete;
    BufferDrawer& operator=(const BufferDrawer&) = delete;

    // Asks for the buffers, in this order; the list still waiting is dropped for it, and a buffer
    // being drawn now is not drawn again. The thread starts with the first list.
    void request(const std::vector<Key>& keys);
    void request(const Key& key) { request(std::vector<Key>{key}); }
    // Whether the buffer waits or is being drawn.
    bool isDrawing(const Key& key) const;
    // The buffer is neither waiting nor being drawn afterwards: a waiting request for it is
    // dropped (false), a drawing of it under way is waited for (true; collect then brings it).
    bool settle(const Key& key);
    // Moves what has been drawn since the last call into ready, one buffer per page (the newer
    // replaces an older one).
    void collect(std::map<int, Drawn>& ready);
    // Waits until no request waits and nothing is being drawn.
    void waitIdle();
    // Drops the waiting requests and what was drawn, and waits for the drawing under way.
    void cancel();

private:
    void run();

    const Draw draw;
    const Notify notify;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Key> waiting;
    bool hasRunning = false;
    Key running;
    std::map<int, Drawn> drawn;
    bool stopping = false;
    std::thread thread;
};
