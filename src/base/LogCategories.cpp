/*
 * Defines the category functions, each of which must exist once in the program.
 */
#include "base/LogCategories.h"

Q_LOGGING_CATEGORY(lcHttpServer, "zentrel.httpserver")
Q_LOGGING_CATEGORY(lcApi, "zentrel.api")
Q_LOGGING_CATEGORY(lcConfig, "zentrel.config")
