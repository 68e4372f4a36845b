/*
 * Checks the signature pad's small helpers one by one: text and hex conversion, pen state
 * classification, the widget tree, thinning of moves, scroll dragging and a stopwatch. No pad or
 * window is opened; inputs are literals, and the expected results pin down edge cases such as
 * empty text, bad encodings, repeated parts and a wrapping clock. Where a refusal is also logged,
 * a LogCapture is created before the calls, and the collected lines are compared as one ordered
 * list at the end. An extra, missing or reordered message therefore fails the test too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "PadTestSupport.h"
#include "signpad/MoveThinning.h"
#include "signpad/PadUtilities.h"
#include "signpad/PenStateHistory.h"
#include "signpad/Stopwatch.h"
#include "signpad/WinMouseSimulator.h"
#include "signpad/gui/Widgets.h"

using namespace TORVEX::SignPad;

TEST(PadUtilities, TrimSplitAndText)
{
    std::string s = "  a b \t";
    EXPECT_EQ(trim(s), "a b");
    std::string blanks = "   ";
    EXPECT_EQ(trim(blanks), "");
    // Empty parts are kept at the front and in the middle but dropped at the end: "-a" gives two
    // parts, "a-" one, and empty text none at all.
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"a-b", {"a", "b"}}, {"a--b", {"a", "", "b"}}, {"-a", {"", "a"}}, {"a-", {"a"}}, {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.text, "-"), c.parts) << c.text;
    // The literal is cut before the "a" because a hex escape takes every hex digit that follows;
    // in one piece, the "a" would be read as part of \xBE.
    EXPECT_EQ(utf8_to_wide("\xC5\xBE"
                           "a"),
              u"\u017Ea");
    EXPECT_EQ(wide_to_utf8(u"\u017Ea"),
              "\xC5\xBE"
              "a");
    // Half a character is an error, not replaced: 0xC5 lacks its second byte, and below 0xD800
    // lacks the low surrogate that must follow it.
    EXPECT_THROW(utf8_to_wide("\xC5"), std::range_error);
    EXPECT_THROW(wide_to_utf8(std::u16string(1, char16_t(0xD800))), std::range_error);
    EXPECT_EQ(action_type_name(0), "TIMEOUTTRIGGERED");
    EXPECT_EQ(action_type_name(5), "ROTATESCREEN");
    EXPECT_EQ(action_type_name(6), "unknow ACTIONTYPE");
    EXPECT_EQ(action_type_name(-1), "unknow ACTIONTYPE");
}

TEST(PadUtilities, HexForms)
{
    LogCapture log;
    const unsigned char mac[] = {0x02, 0x1a, 0xff, 0x00, 0x10, 0x9c};
    EXPECT_EQ(bytes_to_hex(mac, 6), "02-1A-FF-00-10-9C");
    // One or two digits are accepted, in either case: "7f" is 7 * 16 + 15 = 127. A third digit
    // throws.
    EXPECT_EQ(hex_to_byte("7"), 7);
    EXPECT_EQ(hex_to_byte("7f"), 127);
    EXPECT_EQ(hex_to_byte("FF"), 255);
    EXPECT_THROW(hex_to_byte("7f0"), std::invalid_argument);
    try {
        hex_digit_value('g');
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        // The message gives the character's code, 103 for 'g', not the character itself.
        EXPECT_STREQ(e.what(), "Invalid input char: 103");
    }
    EXPECT_EQ(logged(log), std::vector<std::string>{"Signpad: Ivalid argument when converting hex to byte: 7f0"});
}

TEST(PenStateHistory, ClassifiesTheMiddleSample)
{
    // Any pressure above zero counts as touching. With classify(false) the oldest sample is
    // ignored as if the pen had been up, so 5, 5, 5 is a first touch instead of a move, and 5, 5,
    // 0 a single one instead of the last.
    struct Case {
        unsigned oldest, middle, newest;
        TouchState joined, alone;
    } cases[] = {
        {5, 5, 5, TOUCHMOVE, TOUCHFIRST},  {5, 5, 0, TOUCHLAST, TOUCHSINGLE},   {5, 0, 5, NOTOUCH, NOTOUCH},
        {0, 5, 5, TOUCHFIRST, TOUCHFIRST}, {0, 5, 0, TOUCHSINGLE, TOUCHSINGLE}, {0, 0, 9, NOTOUCH, NOTOUCH},
    };
    for (const Case& c : cases) {
        PenStateHistory history;
        history.push(c.oldest);
        history.push(c.middle);
        history.push(c.newest);
        EXPECT_EQ(history.classify(true), c.joined) << c.oldest << c.middle << c.newest;
        EXPECT_EQ(history.classify(false), c.alone) << c.oldest << c.middle << c.newest;
        history.clear();
        EXPECT_EQ(history.classify(true), NOTOUCH);
    }
}

TEST(Widgets, TreesKeepTheirFirstParts)
{
    LogCapture log;
    auto capture = std::make_shared<WCaptureWindow>(42, WindowRect{0, 0, 800, 480}, "idle", "sign", "after", 1);
    // The add calls return the index within their own kind, not the id: the button with id 3 gets
    // index 1.
    EXPECT_EQ(capture->add_button({0.1, 0.8, 0.2, 0.1}, 1), 0);
    EXPECT_EQ(capture->add_button({0.7, 0.8, 0.2, 0.1}, 3), 1);
    EXPECT_EQ(capture->add_label("Podpis \xC5\xBE", {0.1, 0.1, 0, 0}, 0, 12, "Arial", 1, {1, 2, 3}), 0);
    EXPECT_EQ(capture->add_signing_area({0, 0, 1, 0.7}, {0, 0, 255}, 2.0, 5000), 0);
    // A second signing area is refused with -1 and leaves the first untouched, hence the timeout
    // of 5000 below.
    EXPECT_EQ(capture->add_signing_area({0, 0, 0.5, 0.5}, {}, 1.0, 0), -1);
    EXPECT_EQ(capture->get_signing_area()->timeout_ms, 5000);
    ASSERT_EQ(capture->get_buttons().size(), 2u);
    EXPECT_EQ(capture->get_buttons()[1]->id, 3);
    EXPECT_EQ(capture->get_labels()[0]->text, u"Podpis \u017E");
    EXPECT_EQ(capture->get_labels()[0]->image_type, 0);

    // A parent handle of 0 is only logged; the window still takes its parts.
    auto render = std::make_shared<WRenderWindow>(0, WindowRect{0, 0, 400, 240}, "render", 1);
    EXPECT_EQ(render->add_render_area({0, 0, 1, 1}, {}, 1.5), 0);
    EXPECT_EQ(render->add_render_area({0, 0, 1, 1}, {}, 1.5), -1);
    EXPECT_EQ(render->add_button({2.0, -1.0, 0.1, 0.1}, 4), 0);  // stored unchanged
    EXPECT_EQ(render->get_buttons()[0]->position.x, 2.0);

    Widgets widgets;
    widgets.set_capture_window(capture);
    widgets.set_capture_window(std::make_shared<WCaptureWindow>(1, WindowRect{}, "", "", "", 0));
    widgets.set_render_window(render);
    // Even the very same window is refused the second time.
    widgets.set_render_window(render);
    EXPECT_EQ(widgets.capture_window, capture);
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "Signpad: Can not add widget signing_area to capture_window.Widget has been already "
                               "defined!",
                               "Signpad: WRenderWindow::WRenderWindow: Handle to parent window should not be NULL!",
                               "Can not add widget render_area to render_window. Widget has been already defined!",
                               "Can not add capture_window widget. Widget has been already defined!",
                               "Can not add render_window widget. Widget has been already defined!"}));
}

TEST(MoveThinning, OneMovePerTenMillisecondsAndPixel)
{
    std::uint32_t now = 1000;
    MoveThinning thinning;
    // The clock reads the local variable by reference, so changing it moves time without sleeping.
    thinning.set_tick_source([&now] { return now; });
    now += 10;
    EXPECT_TRUE(thinning.accept(5.4f, 7.6f));
    EXPECT_EQ(thinning.last_x(), 5);
    EXPECT_EQ(thinning.last_y(), 8);
    now += 9;
    EXPECT_FALSE(thinning.accept(50, 50));  // within 10 ms
    now += 1;
    EXPECT_FALSE(thinning.accept(5.2f, 8.4f));  // same rounded position
    // Still at tick 1020: the refusal just before did not restart the interval, which runs from
    // the accepted move at 1010.
    EXPECT_TRUE(thinning.accept(6, 8));
    // The counter wraps: the first move after it is dropped and restarts the interval.
    now = 3;
    // As an unsigned difference, 3 - 1020 would be huge and pass the 10 ms test, so a tick below
    // the last one has to count as too early.
    EXPECT_FALSE(thinning.accept(100, 100));
    now = 13;
    EXPECT_TRUE(thinning.accept(100, 100));
}

TEST(WinMouseSimulator, DragPositionClampsAndNeverDividesByZero)
{
    using Platform::Desktop::ScrollInfo;
    // 2000 positions over a client height of 400 (page 100, max 2099).
    const ScrollInfo info{0, 2099, 100, 0, 0};
    // Moving 20 of 400 is a twentieth of the range up to max, about 105; a twentieth of the 2000
    // positions would be 100.
    EXPECT_EQ(WinMouseSimulator::drag_position(info, 0, 400, 100.0f, 120.0f), 105);
    EXPECT_EQ(WinMouseSimulator::drag_position(info, 50, 400, 100.0f, 5000.0f), 2099);  // clamped to max
    EXPECT_EQ(WinMouseSimulator::drag_position(info, 50, 400, 100.0f, -5000.0f), 0);
    // With an empty range the starting position comes back as it is, not clamped to 0.
    EXPECT_EQ(WinMouseSimulator::drag_position(ScrollInfo{0, 0, 0, 0, 0}, 7, 400, 0.0f, 50.0f), 7);
    EXPECT_EQ(WinMouseSimulator::drag_position(info, 7, 0, 0.0f, 50.0f), 7);  // zero length
}

TEST(Stopwatch, WholeUnitsAndRestartFlag)
{
    Stopwatch watch;
    // The sleep may run over but not short, so 150 is a firm lower bound, while the check for zero
    // seconds tolerates a wake-up up to 850 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Whole units: 150 ms are no second yet.
    EXPECT_EQ(watch.elapsed_seconds(), 0u);
    const std::uint64_t before = watch.elapsed_milliseconds();
    EXPECT_GE(before, 150u);
    // Reading without the flag keeps the start point; with it the next reading starts again.
    EXPECT_GE(watch.elapsed_milliseconds(true), before);
    EXPECT_LT(watch.elapsed_milliseconds(), before);
    watch.restart();
    EXPECT_LT(watch.elapsed_milliseconds(), before);
}
