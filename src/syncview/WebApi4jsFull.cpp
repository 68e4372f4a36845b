/*
 * Slots a page can call to reach the process-wide WebApi for the console, text files, bound HTTP
 * paths and window closing. Each asks the inherited callerAllowed first, passing its own name for
 * the log; a refused call changes nothing.
 */
#include "syncview/WebApi4jsFull.h"

void WebApi4jsFull::openConsole(bool show)
{
    if (callerAllowed("openConsole"))
        WebApi::webapi()->openConsole(show);
}

QString WebApi4jsFull::loadFile(QString path)
{
    // A refused page gets a null string rather than an error.
    return callerAllowed("loadFile") ? WebApi::webapi()->loadFile(path) : QString();
}

void WebApi4jsFull::saveFile(QString path, QString contents)
{
    if (callerAllowed("saveFile"))
        WebApi::webapi()->saveFile(path, contents);
}

void WebApi4jsFull::registerAPIFunction(QString url, QString function)
{
    if (callerAllowed("registerAPIFunction"))
        WebApi::webapi()->registerAPIFunction(url, function);
}

void WebApi4jsFull::unregisterAPIFunction(QString url)
{
    if (callerAllowed("unregisterAPIFunction"))
        WebApi::webapi()->unregisterAPIFunction(url);
}

void WebApi4jsFull::closeWindow(QString windowName)
{
    if (callerAllowed("closeWindow"))
        WebApi::webapi()->closeWindow(windowName, false);
}
