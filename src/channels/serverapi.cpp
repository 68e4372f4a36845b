#include "channels/serverapi.h"

serverapi& serverapi::instance()
{
    static serverapi state;
    return state;
}

void serverapi::initSessionProtocol()
{
    sessionOpen = true;
}

void serverapi::releaseSessionProtocol()
{
    sessionOpen = false;
}

serverapi::SplitMode serverapi::getSplitMode() const
{
    return (ZENTRELMODE == SERVER || ZENTRELMODE == FETCHER) ? SplitMode::None : SplitMode::Both;
}
