/*
 * Anchors the abstract watcher's virtual destructor in one source file.
 */
#include "httpserver/HttpBodyWatcher.h"

HttpBodyWatcher::~HttpBodyWatcher() = default;
