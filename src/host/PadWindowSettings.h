#pragma once

#include <QtGlobal>

class QSettings;

// Switches and sizes of the windows that mirror the pad (INI group "nubro").
class PadWindowSettings {
public:
    static PadWindowSettings& instance();
    void load(QSettings& settings);

    bool mouseBan = true;
    bool hideDisplay = false;
    bool noDeviceWarning = true;
    bool topmostOff = false;
    quint32 previewWidthLimit = 5000;
    quint32 refreshInterval = 0;
};
