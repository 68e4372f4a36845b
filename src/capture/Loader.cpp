/*
 * Accepting without QDialog's own handler hides the box, skipping reject().
 */
#include "capture/Loader.h"

#include <QCloseEvent>

void Loader::closeEvent(QCloseEvent* event)
{
    event->accept();
}
