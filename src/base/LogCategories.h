#pragma once

#include <QLoggingCategory>

// The logging categories of the program's areas. The installed logger switches off, in
// every category, the levels it drops (Varnook::Logger::installMsgHandler), so a
// filtered-out qCDebug(category, ...) costs one test: its text is neither formatted nor
// are its arguments evaluated.
Q_DECLARE_LOGGING_CATEGORY(lcHttpServer)  // "zentrel.httpserver"
Q_DECLARE_LOGGING_CATEGORY(lcApi)         // "zentrel.api"
Q_DECLARE_LOGGING_CATEGORY(lcConfig)      // "zentrel.config": finding the INI file
