#pragma once

// Loads the print plug-ins from "plugins" beneath the program folder into
// printingPlugins; true when at least one can print.
bool loadPrintingPlugins();
