#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class FileLogger;
class HttpListener;
class StaticFileController;
class PrintPluginInterface;

// Process-wide service objects, created by init() on the GUI thread and removed by
// shutdown() in reverse order.
extern QString iniFilePath;
extern HttpListener* httpListener;
extern StaticFileController* staticFileController;
extern QList<PrintPluginInterface*> printingPlugins;

// Starts the service: catalogue, logger, mode, plug-ins, pad settings, proxy, static
// files, listener; then the main dialog, session channels and signing library.
// 0 when the listener listens with its certificate, 1 otherwise.
int init();
void shutdown();

// Replaces the HTTPS listener (the hourly certificate check calls this when the
// listener certificate is no longer valid).
void restartHttpsListener();
bool isServerCertificateValid();

// Ends the program as the tray's Quit does, for a signal that asks it to end (its name is
// logged). Later signals while quitting change nothing.
void quitOnSignal(const QByteArray& signalName);
// After a successful init(), before the event loop runs: true when a signal asked the program
// to end during start-up, whichever event loop took it; the Quit has then been carried out and
// the event loop must not run.
bool quitBeforeServing();

bool isRunningAsSystem();
// Writes text to standard output without a line end.
void printVersion(const QString& text);

// Applies the "proxy" settings group to Qt's application proxy.
class QSettings;
void applyProxySettings(const QSettings& settings);
