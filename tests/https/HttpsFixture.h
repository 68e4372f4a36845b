#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

#include "TestEnv.h"
#include "host/AppUtils.h"
#include "httpserver/HttpRequestHandler.h"

// Every test gets its own machine certificate store and no system trust bundle.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Collects the notices to the user while it lives: without a display (the tests run
// "offscreen") they go to the log as warnings instead of message boxes.
class BoxCloser {
public:
    BoxCloser();
    ~BoxCloser();
    QStringList texts;

private:
    QtMessageHandler previous;
};

// An AppUtils over an INI file of its own with group "listener" holding `keys`.
std::unique_ptr<AppUtils> makeAppUtils(const QByteArray& keys = QByteArray());

// Runs a program while this thread's event loop keeps turning (so a listener of this
// thread serves it). Returns the exit code, -1 on start failure or time-out.
int runWithEvents(const QString& program, const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr,
                  int timeoutMs = 60000, const QByteArray& input = QByteArray());

// A self-signed certificate valid from now + notBefore to now + notAfter (seconds) with
// the common name, written as PEM to path.
void writeTestCertificate(const QString& path, long notBefore, long notAfter, const QString& commonName);

// `openssl x509 -text -noout` of a certificate file.
QString certificateText(const QString& path, const char* inform = "PEM");

// The serial number of a certificate file (hex, as openssl prints it).
QString serialOf(const QString& path);

// A new NSS SQL database in folder (made with certutil -N).
void makeNssDatabase(const QString& folder);
// `certutil -L -d <database>`.
QString certutilList(const QString& database);

// Answers every request with "zentrel <path>".
class PathEchoHandler : public HttpRequestHandler {
public:
    void service(HttpRequest& request, HttpResponse& response) override;
};
