#include "host/PadWindowSettings.h"

#include <QSettings>

PadWindowSettings& PadWindowSettings::instance()
{
    static PadWindowSettings settings;
    return settings;
}

void PadWindowSettings::load(QSettings&) {}
