#pragma once

#include <QStringList>

// "vctool syncview --demo": the bytes a display proxy's default-page request puts on the
// transport, and a window-geometry request answered by a window on the far side of a local
// socket pair, its reply decoded. `args` are the words after "syncview".
int syncViewCommand(const QStringList& args);
