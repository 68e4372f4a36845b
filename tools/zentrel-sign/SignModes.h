#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

// What zentrel-sign can run. A mode takes the JSON body of one request and returns the reply
// body; it runs on a request thread of its own while the GUI thread serves the dialogs, as
// a request of the HTTP API would. Most modes are the request controllers of the signing
// operations; a new mode is one more row in the table of SignModes.cpp.
struct SignMode {
    const char* name;
    const char* summary;
    std::function<QByteArray(const QByteArray& body)> run;
    bool binary = false;  // the reply is raw output (an image), written as it is
    // Whether the request of body draws text (a visible signature): text needs the fonts of a
    // GUI application. Null: never.
    bool (*drawsText)(const QByteArray& body) = nullptr;
    // Started as soon as the mode is known, before the request is read and the signing library
    // loads, so that it comes up meanwhile (a helper process the mode runs in). Null: nothing.
    void (*prepare)() = nullptr;
    // The request's work runs wholly in that helper: this process does not load the signing
    // library's certificate stores and XML libraries for it.
    bool workInHelper = false;
};

// Every mode, in the order the usage text lists them.
const std::vector<SignMode>& signModes();
// The modes of zentrel-sign-xml (XmlModes.h names them), a part of signModes().
const std::vector<SignMode>& xmlSignModes();
