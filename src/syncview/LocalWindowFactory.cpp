#include "syncview/LocalWindowFactory.h"

#include "syncview/FakeMasterWindow.h"
#include "syncview/MasterWindow.h"
#include "syncview/SlaveWindow.h"

BrowserWindowApi* LocalWindowFactory::create(Kind kind, SyncViewDispatcher& dispatcher, BrowserWindowApi*)
{
    switch (kind) {
        case Kind::Display:
            return new SlaveWindow(&dispatcher);
        case Kind::Preview:
            return new MasterWindow(&dispatcher);
        case Kind::FakeMaster:
            return new FakeMasterWindow;
        case Kind::Toolbox:
        case Kind::Mirror:
            break;
    }
    return nullptr;
}
