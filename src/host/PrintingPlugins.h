#pragma once

#include <QString>
#include <QStringList>

// Loads the print plug-ins from the folder "plugins" beneath the program folder into
// printingPlugins: every file of the folder that is a Qt plug-in implementing
// PrintPluginInterface, whose init() accepts the INI file and whose canPrint() says it can
// print here, in the order of the folder listing. True when printingPlugins is not empty.
// The plug-in libraries stay loaded until the process ends.
// cannotPrint, when given, receives the file names of the plug-ins that loaded but said they
// cannot print here.
bool loadPrintingPlugins(QStringList* cannotPrint = nullptr);

// The same over another folder.
bool loadPrintingPlugins(const QString& folder, QStringList* cannotPrint = nullptr);
