#pragma once

#include "syncview/SyncWindowFactory.h"

// The local windows of this folder for WebApi: the toolbox (MainWindow), the display
// (SlaveWindow), the preview (MasterWindow) or the mirror of the display that stands in for it
// (MirrorWindow), and the placeholder of a preview on the other side (FakeMasterWindow).
class LocalWindowFactory : public SyncWindowFactory {
public:
    BrowserWindowApi* create(Kind kind, SyncViewDispatcher& dispatcher, BrowserWindowApi* display) override;
};
