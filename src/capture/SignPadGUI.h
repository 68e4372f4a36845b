#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

// The pad-side GUI controller: holds the list of detected capture devices ("MOUSE" for the
// mouse, "DTU" for a pen display, the pad's name for a signature pad) and the selected one.
class SignPadGUI : public QObject {
    Q_OBJECT
public:
    static SignPadGUI* instance();

    // Copies of the device list and the selected index (0 when the list is empty); any
    // thread may read them.
    QStringList deviceTexts() const;
    int selectedDeviceIndex() const;

    // Replaces the device list; a selection that no longer exists becomes 0.
    void setDevices(const QStringList& texts);
    void setSelectedDeviceIndex(int index);

private:
    SignPadGUI();
    mutable QMutex mutex;
    QStringList devices;
    int selected = 0;
};
