#pragma once

#include <QString>
#include <QStringList>
#include <QtPlugin>

// A print plug-in: a Qt plug-in library in the "plugins" folder beside the program that
// prints PDF files. The program calls init() once with its INI file, keeps the plug-in when
// canPrint() says it can print on this machine, and prints through it later.
//
// Every failing call appends one readable text per failed step to the caller's list; the
// caller owns the list and may pass the same list to several calls.
class PrintPluginInterface {
public:
    virtual ~PrintPluginInterface() = default;

    // Reads the plug-in's settings from the INI file; true when the plug-in is ready.
    virtual bool init(QString iniPath) = 0;

    // True when the plug-in can print on this machine.
    virtual bool canPrint(QStringList* errors) = 0;

    // Prints the file on the default printer.
    virtual bool printFile(QString file, QStringList* errors) = 0;

    // Prints the file on the named printer.
    virtual bool printFileTo(QString file, QString printer, QStringList* errors) = 0;
};

#define PrintPluginInterface_iid "com.torvex.zentrel.printing"
Q_DECLARE_INTERFACE(PrintPluginInterface, PrintPluginInterface_iid)
