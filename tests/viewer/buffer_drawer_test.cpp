// The view's drawing thread on its own, with a draw function that the test holds: requests that
// pile up behind a drawing, a request the view takes back to draw itself, and a cancel.
#include <gtest/gtest.h>

#include <condition_variable>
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

TEST(BufferDrawer, OnlyTheNewestWaitingRequestIsDrawnAndATakenBackOneNot)
{
    HeldDrawing drawing;
    BufferDrawer drawer([&](int page, double scale) { return drawing.draw(page, scale); });
    drawer.request(key(1));
    drawing.awaitStarted(1);
    drawer.request(key(2));
    drawer.request(key(3));
    EXPECT_TRUE(drawer.isDrawing(key(1)));
    EXPECT_FALSE(drawer.isDrawing(key(2))) << "replaced by the newer request";
    EXPECT_TRUE(drawer.isDrawing(key(3)));
    EXPECT_FALSE(drawer.isDrawing(BufferDrawer::Key{3, 2.0, 7})) << "another scale";

    // The view draws page 3 itself: its request is dropped.
    EXPECT_FALSE(drawer.settle(key(3)));
    EXPECT_FALSE(drawer.isDrawing(key(3)));
    std::thread releaser([&] { drawing.release(); });
    drawer.settle(key(1));  // awaits page 1 while it is drawn
    releaser.join();
    std::map<int, BufferDrawer::Drawn> ready;
    drawer.collect(ready);
    ASSERT_EQ(ready.count(1), 1u);
    EXPECT_TRUE(ready[1].key == key(1));
    EXPECT_EQ(ready[1].image.pixel(0, 0) & 0xFFFFFF, 1u);
    drawer.waitIdle();
    EXPECT_EQ(drawing.drawn(), std::vector<int>{1});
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
