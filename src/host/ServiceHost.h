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

// Ends the program as the tray's Quit does, for a signal that asks it to end, or a later start's
// "Quit" during start-up (its name is logged). Later requests while quitting change nothing.
// One taken during start-up stops the listener from accepting.
void quitOnSignal(const QByteArray& signalName);
// A message of a later start ("Wakeup", "Quit"), from the application's start on (GUI
// thread). Once the program serves the tray dialog carries it out; during start-up a "Quit"
// ends the program as a signal does, and a "Wakeup" is carried out once start-up has ended.
void instanceMessage(const QString& message);
// After a successful init(), before the event loop runs (and after the signals and messages
// that have arrived have been taken): true when a signal or a "Quit" asked the program to end
// during start-up, whichever event loop took it; the Quit has then been carried out and the
// event loop must not run. Otherwise the program serves from now on.
bool quitBeforeServing();

// Shows in the tray whether a peer is connected (the session channels' hook, any thread). Without
// the tray dialog that is a fault, logged critical, unless the dialog went because the program
// ends.
void showTrayConnected(bool connected);
// Deletes the tray dialog as the program ends, after its main loop.
void deleteMainDialog();

bool isRunningAsSystem();
// Writes text to standard output without a line end.
void printVersion(const QString& text);

// Applies the "proxy" settings group to Qt's application proxy.
class QSettings;
void applyProxySettings(const QSettings& settings);
