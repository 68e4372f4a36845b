#pragma once

#include "syncview/SyncWindowFactory.h"

// The local windows of this folder for WebApi: the display (SlaveWindow), the preview
// (MasterWindow) and the placeholder of a preview on the other side (FakeMasterWindow). The
// toolbox and the mirror are not built here; their roles stay empty.
class LocalWindowFactory : public SyncWindowFactory {
public:
    BrowserWindowApi* create(Kind kind, SyncViewDispatcher& dispatcher, BrowserWindowApi* display) override;
};
