#pragma once

#include "ScreenShot.h"

// The whole X screen, also saved as build/test-artifacts/<name>.
inline QImage screenshot(const QString& name)
{
    return wholeScreenShot(name);
}
