#include "host/PrintingPlugins.h"

bool loadPrintingPlugins()
{
    return false;
}
