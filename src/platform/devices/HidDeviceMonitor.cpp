/*
 * Turns udev events of the hid subsystem into hidDeviceChanged signals. start() opens a udev
 * monitor, and a QSocketNotifier on its descriptor calls readEvents() when the socket turns
 * readable. readEvents() takes the queued events, picks out additions and removals and reads their
 * ids from HID_ID. stop() takes this apart again; a non-null monitor is what counts as listening.
 */
#include "platform/devices/HidDeviceMonitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <QStringList>
#include <cerrno>
#include <cstring>

namespace Platform {
namespace Devices {

namespace {

const char kSubsystem[] = "hid";

// "HID_ID" reads "BUS:VENDOR:PRODUCT" in hexadecimal, e.g. "0003:0000056A:000000A2".
void parseHidId(const char* text, quint16* vendor, quint16* product)
{
    // Null text splits into one empty part, so both outputs keep the caller's values. The sample
    // above gives vendor 0x056A and product 0x00A2; a number that is not hexadecimal or exceeds
    // 0xffff leaves just its own output unchanged.
    const QStringList parts = QString::fromLatin1(text ? text : "").split(QLatin1Char(':'));
    if (parts.size() != 3)
        return;
    bool vendorOk = false;
    bool productOk = false;
    const uint v = parts.at(1).toUInt(&vendorOk, 16);
    const uint p = parts.at(2).toUInt(&productOk, 16);
    if (vendorOk && v <= 0xffff)
        *vendor = quint16(v);
    if (productOk && p <= 0xffff)
        *product = quint16(p);
}

}  // namespace

void HidDeviceMonitor::UdevDeleter::operator()(udev* handle) const
{
    udev_unref(handle);
}

void HidDeviceMonitor::MonitorDeleter::operator()(udev_monitor* handle) const
{
    udev_monitor_unref(handle);
}

HidDeviceMonitor::HidDeviceMonitor(QObject* parent) : QObject(parent) {}

HidDeviceMonitor::~HidDeviceMonitor()
{
    stop();
}

bool HidDeviceMonitor::isListening() const
{
    return monitor != nullptr;
}

bool HidDeviceMonitor::start(QString* error)
{
    // A second start() replaces the first, so a failed restart leaves the object not listening.
    stop();
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // The new handles stay local until every step has succeeded, so an early return releases them
    // and leaves the members null.
    std::unique_ptr<udev, UdevDeleter> newContext(udev_new());
    if (!newContext)
        return fail(QStringLiteral("udev is not available"));
    std::unique_ptr<udev_monitor, MonitorDeleter> newMonitor(udev_monitor_new_from_netlink(newContext.get(), "udev"));
    if (!newMonitor)
        return fail(QStringLiteral("cannot open the udev event socket: ") + QString::fromLocal8Bit(strerror(errno)));
    // The filter has to be in place before receiving is enabled.
    if (udev_monitor_filter_add_match_subsystem_devtype(newMonitor.get(), kSubsystem, nullptr) < 0)
        return fail(QStringLiteral("cannot filter udev events"));
    const int rc = udev_monitor_enable_receiving(newMonitor.get());
    // The error comes back as a negative errno value, hence -rc here.
    if (rc < 0)
        return fail(QStringLiteral("cannot receive udev events: ") + QString::fromLocal8Bit(strerror(-rc)));
    const int fd = udev_monitor_get_fd(newMonitor.get());
    if (fd < 0)
        return fail(QStringLiteral("udev event socket has no descriptor"));
    context = std::move(newContext);
    monitor = std::move(newMonitor);
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &HidDeviceMonitor::readEvents);
    return true;
}

void HidDeviceMonitor::stop()
{
    if (notifier) {
        // stop() may run inside the notifier's own signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    // The monitor owns the descriptor, so it goes only after the notifier is switched off.
    monitor.reset();
    context.reset();
}

void HidDeviceMonitor::readEvents()
{
    // Tested on each pass because a slot may call stop() during the emit.
    while (monitor) {
        udev_device* device = udev_monitor_receive_device(monitor.get());
        if (!device)
            return;
        const char* action = udev_device_get_action(device);
        const char* subsystem = udev_device_get_subsystem(device);
        const bool added = action && std::strcmp(action, "add") == 0;
        const bool removed = action && std::strcmp(action, "remove") == 0;
        if ((added || removed) && subsystem && std::strcmp(subsystem, kSubsystem) == 0) {
            quint16 vendor = 0;
            quint16 product = 0;
            parseHidId(udev_device_get_property_value(device, "HID_ID"), &vendor, &product);
            // The path is copied before the device that owns the string is released.
            const QString path = QString::fromLocal8Bit(udev_device_get_syspath(device));
            udev_device_unref(device);
            emit hidDeviceChanged(added, vendor, product, path);
        } else {
            udev_device_unref(device);
        }
    }
}

}  // namespace Devices
}  // namespace Platform
