#pragma once

#include "syncview/WebApi4jsLight.h"

// The toolbox page's sQalmapi: everything of the preview and display pages, and besides text
// files, HTTP paths bound to the page's own functions, closing windows and the web console.
// Published and checked like its base.
class WebApi4jsFull : public WebApi4jsLight {
    Q_OBJECT
public:
    using WebApi4jsLight::WebApi4jsLight;

public slots:
    void openConsole(bool show);
    QString loadFile(QString path);
    void saveFile(QString path, QString contents);
    // A request to the local service for url then calls the page's function of that name
    // with the request body.
    void registerAPIFunction(QString url, QString function);
    void unregisterAPIFunction(QString url);
    void closeWindow(QString windowName);
};
