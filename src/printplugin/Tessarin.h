#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <memory>

#include "printplugin/PrintPluginInterface.h"

// The print plug-in that prints PDF files through the PDF reader (Adobe Reader or Acrobat,
// or a program that behaves like them): it starts the reader, sends it one DDE execute
// command that prints the file and ends the reader, waits for the reader to end and kills
// it when it does not.
//
// The reader is found through the machine settings "AppPaths/AcroRd32.exe" (Reader) and
// "AppPaths/Acrobat.exe" (Acrobat), each the program's path; its major version through
// `<program> --file-version`. Settings: group "adobeprintplugin" of the INI file
// ("DDEServerName", "TestDDECall", "DDECallTimeout", "AdobeAppQuitTimeout"); a service name
// that worked is kept in the per-user settings. Printers are the CUPS destinations.
class Tessarin : public QObject, public PrintPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PrintPluginInterface_iid)
    Q_INTERFACES(PrintPluginInterface)
public:
    Tessarin();
    ~Tessarin() override;

    bool init(QString iniPath) override;
    bool canPrint(QStringList* errors) override;
    bool printFile(QString file, QStringList* errors) override;
    bool printFileTo(QString file, QString printer, QStringList* errors) override;

    enum AdobeKind { Reader = 0, Acrobat = 1, NoneFound = 2 };

private:
    bool DDEPrint(const QString& command, QStringList* errors);
    bool ExecDDECommand(const QString& command, QStringList* errors);
    int getMajorVersion(const QString& path, QStringList* errors);
    bool tryDetectDDEServerName(QStringList* errors);
    bool printWithFallbacks(const QString& command, QStringList* errors);
    // The file is an existing regular file by absolute path, and file and printer names fit
    // between the quotes of a reader command; else why not in errors.
    static bool acceptable(const QString& file, const QString& printer, QStringList* errors);
    void storeServerName(const QString& name);
    static void appendError(QStringList* errors, const QString& text);
    static void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

    QString readerAppPathKey = QStringLiteral("AppPaths/AcroRd32.exe");
    QString acrobatAppPathKey = QStringLiteral("AppPaths/Acrobat.exe");
    QString adobeExecutable;
    QString iniPath;
    QString ddeTopic = QStringLiteral("control");
    int connectTimeout = 10000;
    int connectRetryInterval = 500;
    QString ddeServerName;
    int adobeKind = NoneFound;
    std::unique_ptr<QSettings> appSettings;
    bool nameFromAppSettings = false;
    // Whether the last command reached the reader: a refused or unanswered command is not
    // sent again under another service name (that could print a second copy).
    bool conversationMade = false;
};
