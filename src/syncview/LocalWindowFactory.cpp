/*
 * Maps each window kind to a newly allocated window. Only the mirror receives the display, and the
 * placeholder takes no dispatcher because it reaches WebApi by itself.
 */
#include "syncview/LocalWindowFactory.h"

#include "syncview/FakeMasterWindow.h"
#include "syncview/MainWindow.h"
#include "syncview/MasterWindow.h"
#include "syncview/MirrorWindow.h"
#include "syncview/SlaveWindow.h"

BrowserWindowApi* LocalWindowFactory::create(Kind kind, SyncViewDispatcher& dispatcher, BrowserWindowApi* display)
{
    switch (kind) {
        case Kind::Display:
            return new SlaveWindow(&dispatcher);
        case Kind::Preview:
            return new MasterWindow(&dispatcher);
        case Kind::FakeMaster:
            return new FakeMasterWindow;
        case Kind::Toolbox:
            return new MainWindow(&dispatcher);
        case Kind::Mirror:
            return new MirrorWindow(&dispatcher, display);
    }
    // Reached only for a value outside the listed kinds, so callers get null then.
    return nullptr;
}
