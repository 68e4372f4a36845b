// The view's drawing thread on its own, with a draw function that the test holds: lists that
// pile up behind a drawing, a request the view takes back, and a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "viewer/BufferDrawer.h"

namespace {

// Pages drawn in order; every drawing waits while held.
class HeldDrawing {
public:
    QImage draw(int page, double scale)
    {
        std::unique_lock<std::mutex> guard(lock);
        pages.push_back(page);
        changed.notify_all();
        changed.wait(guard, [&] { return !held; });
        QImage image(1, 1, QImage::Format_RGB32);
        image.fill(page);
        return image;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
    void awaitStarted(std::size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return pages.size() >= count; });
    }
    std::vector<int> drawn()
    {
        std::lock_guard<std::mutex> guard(lock);
        return pages;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    std::vector<int> pages;
};

BufferDrawer::Key key(int page)
{
    return BufferDrawer::Key{page, 1.5, 7};
}

}  // namespace

// A list asked behind a drawing replaces the one that waits; a buffer asked again while it is
// drawn is not drawn twice; one the view takes back is dropped; each drawing is told when done.
TEST(BufferDrawer, OnlyTheNewestWaitingListIsDrawnInItsOrder)
{
    HeldDrawing drawing;
    std::atomic<int> told{0};
    BufferDrawer drawer([&](int page, double scale) { return drawing.draw(page, scale); }, [&] { ++told; });
    drawer.request(key(1));
    drawing.awaitStarted(1);
    drawer.request({key(2), key(3)});
    drawer.request({key(1), key(5), key(3), key(4)});
    EXPECT_TRUE(drawer.isDrawing(key(1)));
    EXPECT_FALSE(drawer.isDrawing(key(2))) << "replaced by the newer list";
    EXPECT_TRUE(drawer.isDrawing(key(3)));
    EXPECT_FALSE(drawer.isDrawing(BufferDrawer::Key{3, 2.0, 7})) << "another scale";

    // The view takes page 5 back: its request is dropped.
    EXPECT_FALSE(drawer.settle(key(5)));
    EXPECT_FALSE(drawer.isDrawing(key(5)));
    std::thread releaser([&] { drawing.release(); });
    drawer.settle(key(1));  // awaits page 1 while it is drawn
    releaser.join();
    drawer.waitIdle();
    EXPECT_EQ(drawing.drawn(), (std::vector<int>{1, 3, 4})) << "page 1 once, then the list in its order";
    EXPECT_EQ(told.load(), 3);
    std::map<int, BufferDrawer::Drawn> ready;
    drawer.collect(ready);
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_TRUE(ready[1].key == key(1));
    EXPECT_EQ(ready[4].image.pixel(0, 0) & 0xFFFFFF, 4u);
    ready.clear();
    drawer.collect(ready);
    EXPECT_TRUE(ready.empty());
}

TEST(BufferDrawer, CancelWaitsForTheDrawingAndDropsEverything)
{
    HeldDrawing drawing;
    BufferDrawer drawer([&](int page, double scale) { return drawing.draw(page, scale); });
    drawer.request(key(4));
    drawing.awaitStarted(1);
    drawer.request(key(5));
    std::thread releaser([&] { drawing.release(); });
    drawer.cancel();
    releaser.join();
    EXPECT_FALSE(drawer.isDrawing(key(4)));
    EXPECT_FALSE(drawer.isDrawing(key(5)));
    drawer.waitIdle();
    std::map<int, BufferDrawer::Drawn> ready;
    drawer.collect(ready);
    EXPECT_TRUE(ready.empty());
}
