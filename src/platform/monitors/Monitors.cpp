/*
 * Lists the active monitors of the X display through RandR, each with its geometry and an id read
 * from its EDID. The connection is opened for each call and closed on return. Without a display or
 * the extension the list is empty.
 */
#include "platform/monitors/Monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>

namespace Platform {
namespace Monitors {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The three-letter manufacturer id of an EDID block (bytes 8 and 9, five bits per letter).
std::string manufacturerId(const unsigned char* edid, unsigned long length)
{
    if (length < 10)
        return std::string();
    // Big-endian: bytes 0x04 and 0x43 give 0x0443, whose five-bit groups 1, 2, 3 spell ABC.
    const unsigned code = (static_cast<unsigned>(edid[8]) << 8) | edid[9];
    std::string id;
    for (int shift : {10, 5, 0}) {
        const unsigned letter = (code >> shift) & 0x1F;
        // Codes 0 and 27 to 31 stand for no letter, and one of them voids the whole id.
        if (letter < 1 || letter > 26)
            return std::string();
        id += static_cast<char>('A' + letter - 1);
    }
    return id;
}

std::string outputManufacturer(Display* display, RROutput output)
{
    // True looks the atom up without creating it, so None means that no EDID property can exist on
    // this server.
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == None)
        return std::string();
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    std::string id;
    // The length 128 is in 32-bit units, thus up to 512 bytes. Format 8 makes count a number of
    // bytes, as manufacturerId() expects.
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 128, False, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
        data && format == 8)
        id = manufacturerId(data, count);
    if (data)
        XFree(data);
    return id;
}

}  // namespace

std::vector<Monitor> listMonitors()
{
    std::vector<Monitor> out;
    if (!std::getenv("DISPLAY"))
        return out;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return out;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase))
        return out;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count);
    if (!monitors)
        return out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        Monitor entry;
        entry.x = m.x;
        entry.y = m.y;
        entry.width = m.width;
        entry.height = m.height;
        entry.primary = m.primary != 0;
        if (char* name = XGetAtomName(display.get(), m.name)) {
            entry.name = name;
            XFree(name);
        }
        // A monitor may span several outputs; the first one stands for it.
        if (m.noutput > 0 && m.outputs)
            entry.deviceId = outputManufacturer(display.get(), m.outputs[0]);
        // Without a readable EDID the monitor's name serves as its id, which is empty too if the
        // name could not be had.
        if (entry.deviceId.empty())
            entry.deviceId = entry.name;
        out.push_back(entry);
    }
    XRRFreeMonitors(monitors);
    return out;
}

}  // namespace Monitors
}  // namespace Platform
