// The provider fed by the X server's input devices through XInput 2 raw events, which reach
// the root window whatever window has the pointer and take no other client's selection away.
// Pen tablets (slave pointers with absolute X, Y and pressure valuators) report their own
// device units. The XTest pointer, which has only relative valuators, no pressure and no raw
// motion for absolute moves, is offered as a pen only when the host setting "xtestPenExtents"
// names the maxima ("X,Y,pressure"): while its button 1 is down its root position is read
// every few milliseconds and mapped over the pen-display monitor onto those extents, at full
// pressure.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/monitors/Monitors.h"
#include "platform/wintab/provider/ProviderCore.h"

namespace Platform {
namespace Wintab {

namespace {

constexpr int kWacomVendor = 0x056a;
constexpr UINT kAxisUnitsCentimeters = 2;
// The poll timeout in run() while XTest button 1 is held; with no button held, run() waits without
// a timeout.
constexpr int kXTestPollMs = 4;

std::u16string toWide(const std::string& text)
{
    // Device names and ids are ASCII in practice; other bytes are kept as they are.
    return std::u16string(text.begin(), text.end());
}

// One X device offered as a pen.
struct Pen {
    // Matches raw events to this pen in penOf(), and old pens to new ones in enumerate().
    int deviceid = 0;
    // Decides the unit of x and y below: root-window pixels when true, valuator units when false.
    bool xtest = false;
    // Absolute tablets: the valuator numbers and ranges.
    int xValuator = -1, yValuator = -1, pressureValuator = -1;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0, pMin = 0, pMax = 0;
    // The last values seen.
    double x = 0, y = 0, pressure = 0;
    // X button n is bit n - 1, so button 1, the tip, is bit 0.
    std::uint32_t buttons = 0;
    TabletDevice device;
};

// The worker thread owns the display connection, the pens and the press state while it runs,
// without a lock. start() and stop() touch them only when no worker exists: start() launches it
// last, and stop() joins it first. Only running and the wake pipe cross threads, so calls to
// start() and stop() must not overlap.
class XInputBackend {
public:
    static XInputBackend& instance()
    {
        static XInputBackend backend;
        return backend;
    }

    void start()
    {
        // Turns a second start into a restart: the old thread is joined and its connection closed
        // before new ones are made.
        stop();
        ProviderCore& core = ProviderCore::instance();
        // Has to come before enumerate(), which offers the XTest pen only when the extents are
        // positive.
        readXTestExtents(core.setting("xtestPenExtents"));
        display = XOpenDisplay(nullptr);
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 2;
        // The order matters: a null display must not be queried, and a client announces its XInput
        // 2 version before it makes other requests of the extension.
        if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success) {
            if (display)
                XCloseDisplay(display);
            display = nullptr;
            core.setAvailable(false);
            core.setDevices({}, false);
            return;
        }
        xiOpcode = opcode;
        core.setAvailable(true);
        enumerate(false);

        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawMotion);
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawButtonRelease);
        XISetMask(mask, XI_HierarchyChanged);
        // Hierarchy events can only be selected for XIAllDevices. That choice also brings the
        // master devices' copies of raw events, which penOf() filters out.
        XIEventMask em{XIAllDevices, static_cast<int>(sizeof mask), mask};
        XISelectEvents(display, DefaultRootWindow(display), &em, 1);
        XFlush(display);

        // The worker can sleep in poll() with no timeout, where clearing running alone would go
        // unnoticed; a byte in this pipe wakes it.
        if (pipe(wake) != 0) {
            XCloseDisplay(display);
            display = nullptr;
            return;
        }
        // Set before the thread exists, or run() could see false and return at once.
        running = true;
        worker = std::thread([this] { run(); });
    }

    // Can be called when nothing was started, since each step checks for something to undo. The
    // thread goes first because it uses the pipe and the display that are closed after it.
    void stop()
    {
        if (worker.joinable()) {
            running = false;
            const char byte = 0;
            (void)!write(wake[1], &byte, 1);
            worker.join();
        }
        if (wake[0] >= 0) {
            close(wake[0]);
            close(wake[1]);
            wake[0] = wake[1] = -1;
        }
        if (display) {
            XCloseDisplay(display);
            display = nullptr;
        }
        // enumerate() copies values from the old pens, so a button held at the stop would
        // otherwise still count as held after the next start.
        pens.clear();
    }

private:
    // Takes three positive integers or none: "50800,31750,2047" is kept, while "50800,31750"
    // leaves the pressure at 0 and so clears all three. Text that is no number becomes 0 through
    // atoi and has the same effect.
    void readXTestExtents(const std::string& text)
    {
        xtestExtents[0] = xtestExtents[1] = xtestExtents[2] = 0;
        std::istringstream in(text);
        std::string part;
        for (int i = 0; i < 3 && std::getline(in, part, ','); ++i)
            xtestExtents[i] = std::atoi(part.c_str());
        if (xtestExtents[0] <= 0 || xtestExtents[1] <= 0 || xtestExtents[2] <= 0)
            xtestExtents[0] = xtestExtents[1] = xtestExtents[2] = 0;  // not offered
    }

    // An empty result makes enumerate() use the device name as the id.
    std::string productId(int deviceid)
    {
        // True asks only for an existing atom: None means that no device on this server can have
        // the property.
        Atom property = XInternAtom(display, "Device Product ID", True);
        if (property == None)
            return {};
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string id;
        if (XIGetProperty(display, deviceid, property, 0, 2, False, XA_INTEGER, &type, &format, &count, &after,
                          &data) == Success &&
            data && format == 32 && count == 2) {
            const long* values = reinterpret_cast<const long*>(data);
            char text[32];
            if (values[0] == kWacomVendor)
                std::snprintf(text, sizeof text, "WAC%04lX", static_cast<unsigned long>(values[1]));
            else
                std::snprintf(text, sizeof text, "%04lX:%04lX", static_cast<unsigned long>(values[0]),
                              static_cast<unsigned long>(values[1]));
            id = text;
        }
        // Outside the check above because the call can hand back data of another format or length,
        // which must be freed as well.
        if (data)
            XFree(data);
        return id;
    }

    // An unlabelled axis gives an empty string, which matches none of the labels enumerate() looks
    // for.
    static std::string atomName(Display* d, Atom atom)
    {
        if (atom == None)
            return {};
        char* name = XGetAtomName(d, atom);
        std::string out = name ? name : "";
        if (name)
            XFree(name);
        return out;
    }

    // Reads the devices; announce tells the host's contexts that they changed.
    void enumerate(bool announce)
    {
        // Built apart from pens, whose old entries are still needed below for their last values.
        std::vector<Pen> found;
        haveXTest = false;
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; info && i < count; ++i) {
            const XIDeviceInfo& d = info[i];
            // Masters repeat the events of their slaves, so taking them too would deliver each
            // sample twice.
            if (d.use != XISlavePointer || !d.enabled)
                continue;
            const std::string name = d.name ? d.name : "";
            // Tested before the valuators, and left with continue even when no extents are set, so
            // an XTest pointer is not examined as a tablet.
            if (name.find("XTEST") != std::string::npos) {
                if (xtestExtents[0] > 0) {
                    Pen pen;
                    pen.deviceid = d.deviceid;
                    pen.xtest = true;
                    pen.device.x = AXIS{0, xtestExtents[0], kAxisUnitsCentimeters, 0};
                    pen.device.y = AXIS{0, xtestExtents[1], kAxisUnitsCentimeters, 0};
                    pen.device.pressure = AXIS{0, xtestExtents[2], 0, 0};
                    pen.device.name = toWide(name);
                    pen.device.pnpId = u"XTEST";
                    // Kept aside so that it can follow the sorted tablets. With several XTest
                    // pointers the last one listed wins.
                    xtestPen = pen;
                    haveXTest = true;
                }
                continue;
            }
            Pen pen;
            pen.deviceid = d.deviceid;
            for (int c = 0; c < d.num_classes; ++c) {
                if (d.classes[c]->type != XIValuatorClass)
                    continue;
                const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(d.classes[c]);
                const std::string label = atomName(display, v->label);
                if (v->mode != XIModeAbsolute)
                    continue;
                if (label == "Abs X") {
                    // The number is also the bit that stands for this axis in a raw event's mask,
                    // which motion() compares against.
                    pen.xValuator = v->number;
                    pen.xMin = v->min;
                    pen.xMax = v->max;
                } else if (label == "Abs Y") {
                    pen.yValuator = v->number;
                    pen.yMin = v->min;
                    pen.yMax = v->max;
                } else if (label == "Abs Pressure") {
                    pen.pressureValuator = v->number;
                    pen.pMin = v->min;
                    pen.pMax = v->max;
                }
            }
            // A number of -1 means the axis was not found. An empty range is refused too, as it
            // would give the device an axis without extent.
            if (pen.xValuator < 0 || pen.yValuator < 0 || pen.pressureValuator < 0 || pen.xMax <= pen.xMin ||
                pen.yMax <= pen.yMin || pen.pMax <= pen.pMin)
                continue;  // not a pen with pressure
            // Axes are offered from 0: a range of 100 to 5100 becomes 0 to 5000, and
            // tabletSample() subtracts the same minimum from each value.
            pen.device.x = AXIS{0, static_cast<LONG>(pen.xMax - pen.xMin), kAxisUnitsCentimeters, 0};
            pen.device.y = AXIS{0, static_cast<LONG>(pen.yMax - pen.yMin), kAxisUnitsCentimeters, 0};
            pen.device.pressure = AXIS{0, static_cast<LONG>(pen.pMax - pen.pMin), 0, 0};
            pen.device.name = toWide(name);
            const std::string id = productId(d.deviceid);
            pen.device.pnpId = toWide(id.empty() ? name : id);
            found.push_back(pen);
        }
        if (info)
            XIFreeDeviceInfo(info);
        // A pen's position in this list is the device number used for delivery, so it follows the
        // device id and not the server's listing order. The XTest pen comes last and leaves the
        // tablets' numbers alone.
        std::sort(found.begin(), found.end(), [](const Pen& a, const Pen& b) { return a.deviceid < b.deviceid; });
        if (haveXTest)
            found.push_back(xtestPen);

        // Values already seen survive a re-enumeration.
        for (Pen& pen : found) {
            // A raw event carries only the valuators that changed. Without the old values, a pen
            // that next reports only pressure would jump to the origin.
            for (const Pen& old : pens) {
                if (old.deviceid == pen.deviceid) {
                    pen.x = old.x;
                    pen.y = old.y;
                    pen.pressure = old.pressure;
                    pen.buttons = old.buttons;
                }
            }
        }
        // The list handed to the core is built from pens in the same order, so an index from
        // penOf() names the same device there.
        pens = found;
        std::vector<TabletDevice> devices;
        for (const Pen& pen : pens)
            devices.push_back(pen.device);
        ProviderCore::instance().setDevices(std::move(devices), announce);
    }

    void run()
    {
        const int xfd = ConnectionNumber(display);
        while (running) {
            // Emptied before poll() because Xlib may already have read events into its own queue;
            // the socket then stays quiet and poll() would sleep on them.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int ready = poll(fds, 2, xtestDown() ? kXTestPollMs : -1);
            if (ready < 0)
                continue;
            if (fds[1].revents)
                break;
            // Only a timeout leads here, and a timeout is set only while the XTest button is down.
            if (ready == 0)
                followXTest();
        }
    }

    void handle(XEvent& event)
    {
        XGenericEventCookie* cookie = &event.xcookie;
        // XGetEventData() comes last in the test, so data is fetched only for XInput events. Once
        // it succeeds, XFreeEventData() has to follow, which is why the cases break and do not
        // return.
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie))
            return;
        switch (cookie->evtype) {
            case XI_HierarchyChanged:
                enumerate(true);
                break;
            case XI_RawMotion:
                motion(*static_cast<XIRawEvent*>(cookie->data));
                break;
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
                button(*static_cast<XIRawEvent*>(cookie->data), cookie->evtype == XI_RawButtonPress);
                break;
            default:
                break;
        }
        XFreeEventData(display, cookie);
    }

    // The pen of a slave device's event (the master's copies are left alone); its number or -1.
    int penOf(int deviceid) const
    {
        for (std::size_t n = 0; n < pens.size(); ++n) {
            if (pens[n].deviceid == deviceid)
                return static_cast<int>(n);
        }
        return -1;
    }

    void motion(const XIRawEvent& e)
    {
        const int n = penOf(e.deviceid);
        if (n < 0)
            return;
        Pen& pen = pens[static_cast<std::size_t>(n)];
        // XTest raw motion serves only as a hint to look at the pointer now; its relative
        // valuators are ignored.
        if (pen.xtest) {
            if (pen.buttons & 1u)
                followXTest();
            return;
        }
        const double* value = e.valuators.values;
        // The values are packed, one for each set bit, so the pointer advances only on set bits,
        // including those of axes not used here. With bits 0 and 2 set and values 5000 and 300,
        // valuator 0 gets 5000 and valuator 2 gets 300. Axes missing from the event keep their
        // last value.
        for (int v = 0; v < e.valuators.mask_len * 8; ++v) {
            if (!XIMaskIsSet(e.valuators.mask, v))
                continue;
            if (v == pen.xValuator)
                pen.x = *value;
            else if (v == pen.yValuator)
                pen.y = *value;
            else if (v == pen.pressureValuator)
                pen.pressure = *value;
            ++value;
        }
        tabletSample(static_cast<std::size_t>(n), pen, e.time);
    }

    void button(const XIRawEvent& e, bool pressed)
    {
        const int n = penOf(e.deviceid);
        // Limits the shift below to 0 to 31, the width of the button mask.
        if (n < 0 || e.detail < 1 || e.detail > 32)
            return;
        Pen& pen = pens[static_cast<std::size_t>(n)];
        const std::uint32_t bit = 1u << (e.detail - 1);
        pen.buttons = pressed ? pen.buttons | bit : pen.buttons & ~bit;
        if (!pen.xtest) {
            tabletSample(static_cast<std::size_t>(n), pen, e.time);
            return;
        }
        // Other XTest buttons send nothing of their own; their bits go out with the next sample.
        if (e.detail != 1)
            return;
        if (pressed) {
            // Chosen once for each press, so a whole stroke is mapped over the same monitor.
            monitor = penDisplay();
            // The server time and the local clock are noted together, so that followXTest() can
            // date samples for which no event exists.
            pressTime = e.time;
            pressClock = std::chrono::steady_clock::now();
            readPointer(pen);
        }
        // A release uses the position last read, with button 1 already cleared, and so carries
        // pressure 0.
        xtestSample(static_cast<std::size_t>(n), pen, e.time);
    }

    bool xtestDown() const
    {
        for (const Pen& pen : pens) {
            if (pen.xtest && (pen.buttons & 1u))
                return true;
        }
        return false;
    }

    // Stores the pointer's root position in the pen and tells whether it changed. On failure, as
    // when the pointer is on another screen, the old position stays.
    bool readPointer(Pen& pen)
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
            return false;
        const bool moved = rootX != static_cast<int>(pen.x) || rootY != static_cast<int>(pen.y);
        pen.x = rootX;
        pen.y = rootY;
        return moved;
    }

    // Samples the held-down XTest pen where it went since the last look.
    void followXTest()
    {
        for (std::size_t n = 0; n < pens.size(); ++n) {
            Pen& pen = pens[n];
            // readPointer() overwrites the stored position, so it comes last and runs only for a
            // held XTest pen.
            if (!pen.xtest || !(pen.buttons & 1u) || !readPointer(pen))
                continue;
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressClock);
            // With a press at server time 1000 and 12 ms gone by on the local clock, the sample is
            // dated 1012.
            xtestSample(n, pen, pressTime + static_cast<Time>(since.count()));
        }
    }

    // Shifts each axis to start at 0 and flips y: with yMin 0 and yMax 3000, a y of 200 is
    // delivered as 2800.
    void tabletSample(std::size_t index, const Pen& pen, Time time)
    {
        PenSample s;
        s.time = static_cast<std::uint32_t>(time);
        s.buttons = pen.buttons;
        s.x = static_cast<std::int32_t>(pen.x - pen.xMin);
        // X counts rows downwards; the interface's own y grows upwards.
        s.y = static_cast<std::int32_t>((pen.yMax - pen.yMin) - (pen.y - pen.yMin));
        // Clamped because converting a negative double to an unsigned type is undefined.
        s.pressure = static_cast<std::uint32_t>(std::max(0.0, pen.pressure - pen.pMin));
        ProviderCore::instance().deliver(index, s);
    }

    // The XTest pointer at its last root position, mapped over the pen display's monitor.
    void xtestSample(std::size_t index, const Pen& pen, Time time)
    {
        const int rootX = static_cast<int>(pen.x);
        const int rootY = static_cast<int>(pen.y);
        // The size test also covers the case of no monitor found and keeps the divisions below
        // from dividing by zero.
        if (monitor.width <= 0 || monitor.height <= 0 || rootX < monitor.x || rootY < monitor.y ||
            rootX >= monitor.x + monitor.width || rootY >= monitor.y + monitor.height)
            return;  // the pen is only on its own display
        // 64-bit, since pixels times extents can exceed 32 bits.
        const std::int64_t xMax = pen.device.x.axMax;
        const std::int64_t yMax = pen.device.y.axMax;
        PenSample s;
        s.time = static_cast<std::uint32_t>(time);
        s.buttons = pen.buttons;
        // On a monitor at x 1920 that is 1920 wide, root x 2880 with a maximum of 50800 gives 960
        // * 50800 / 1920 = 25400.
        s.x = static_cast<std::int32_t>((rootX - monitor.x) * xMax / monitor.width);
        // The top row gives yMax. With height 1080 and yMax 31750, the bottom row gives 31750 -
        // 31720 = 30, not 0.
        s.y = static_cast<std::int32_t>(yMax - (rootY - monitor.y) * yMax / monitor.height);
        s.pressure = (pen.buttons & 1u) ? static_cast<std::uint32_t>(pen.device.pressure.axMax) : 0;
        ProviderCore::instance().deliver(index, s);
    }

    // The monitor of the pen display: the first whose maker is "WAC", else the rightmost.
    static Monitors::Monitor penDisplay()
    {
        const std::vector<Monitors::Monitor> all = Monitors::listMonitors();
        Monitors::Monitor best{};
        for (const Monitors::Monitor& m : all) {
            if (m.deviceId.find("WAC") != std::string::npos)
                return m;
            // The first monitor is taken because best starts with width 0; of two with equal right
            // edges the earlier stays. An empty list returns width 0, for which xtestSample()
            // sends nothing.
            if (best.width == 0 || m.x + m.width > best.x + best.width)
                best = m;
        }
        return best;
    }

    Display* display = nullptr;
    int xiOpcode = 0;
    // Read end and write end; -1 when there is no pipe.
    int wake[2] = {-1, -1};
    std::atomic<bool> running{false};
    std::thread worker;
    std::vector<Pen> pens;
    LONG xtestExtents[3] = {0, 0, 0};
    bool haveXTest = false;
    Pen xtestPen;
    Monitors::Monitor monitor{};
    Time pressTime = 0;
    std::chrono::steady_clock::time_point pressClock;
};

}  // namespace

// Returns 0 for a host of another version, before anything is changed. A null host detaches and
// counts as success.
int attachProvider(const ZentrelWintabHost* host)
{
    if (host && host->version != kHostVersion)
        return 0;
    XInputBackend& backend = XInputBackend::instance();
    if (!host) {
        // Stopped first, so that the worker delivers no sample once the host is gone.
        backend.stop();
        ProviderCore::instance().setHost(nullptr);
        return 1;
    }
    // Set before start(), which already reads a setting from the core and hands it the devices.
    ProviderCore::instance().setHost(host);
    backend.start();
    return 1;
}

}  // namespace Wintab
}  // namespace Platform
