#include "capture/SignPadGUI.h"

#include <QCoreApplication>

#include <mutex>

SignPadGUI::SignPadGUI() = default;

SignPadGUI* SignPadGUI::instance()
{
    static std::once_flag once;
    static SignPadGUI* gui = nullptr;
    std::call_once(once, [] {
        gui = new SignPadGUI;
        if (QCoreApplication::instance())
            gui->moveToThread(QCoreApplication::instance()->thread());
    });
    return gui;
}

QStringList SignPadGUI::deviceTexts() const
{
    QMutexLocker lock(&mutex);
    return devices;
}

int SignPadGUI::selectedDeviceIndex() const
{
    QMutexLocker lock(&mutex);
    return devices.isEmpty() ? 0 : selected;
}

void SignPadGUI::setDevices(const QStringList& texts)
{
    QMutexLocker lock(&mutex);
    devices = texts;
    if (selected < 0 || selected >= devices.size())
        selected = 0;
}

void SignPadGUI::setSelectedDeviceIndex(int index)
{
    QMutexLocker lock(&mutex);
    selected = (index >= 0 && index < devices.size()) ? index : 0;
}
