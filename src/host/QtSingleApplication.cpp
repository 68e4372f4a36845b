/*
 * Behaves as a plain QApplication; isRunning() and sendMessage() answer false whatever they are
 * given.
 */
#include "host/QtSingleApplication.h"

QtSingleApplication::QtSingleApplication(const QString&, int& argc, char** argv, bool)
    : QApplication(argc, argv)
{
}

bool QtSingleApplication::isRunning()
{
    return false;
}

bool QtSingleApplication::sendMessage(const QString&, int)
{
    return false;
}
