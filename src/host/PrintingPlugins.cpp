/*
 * Collects usable print plug-ins into the shared list printingPlugins. Each file passes four gates
 * in turn: it loads, it has the right interface, init() succeeds and canPrint() agrees. Only a
 * refusal at the last one is logged and reported in cannotPrint.
 */
#include "host/PrintingPlugins.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QPluginLoader>

#include "host/ServiceHost.h"
#include "printplugin/PrintPluginInterface.h"

bool loadPrintingPlugins(QStringList* cannotPrint)
{
    return loadPrintingPlugins(QCoreApplication::applicationDirPath() + "/plugins", cannotPrint);
}

bool loadPrintingPlugins(const QString& folder, QStringList* cannotPrint)
{
    QDir dir(folder);
    // False here even if an earlier call filled the list.
    if (!dir.exists())
        return false;
    const QStringList files = dir.entryList(QDir::Files, QDir::NoSort);
    for (const QString& file : files) {
        QPluginLoader loader(dir.absoluteFilePath(file));
        QObject* root = loader.instance();
        if (!root)
            continue;
        auto* plugin = qobject_cast<PrintPluginInterface*>(root);
        if (!plugin)
            continue;
        if (!plugin->init(iniFilePath))
            continue;
        QStringList errors;
        if (plugin->canPrint(&errors)) {
            // Loading the same library again yields the same root object, so a repeated call adds
            // no duplicate.
            if (!printingPlugins.contains(plugin))
                printingPlugins.append(plugin);
        } else {
            for (const QString& error : qAsConst(errors))
                qWarning() << error;
            if (cannotPrint)
                cannotPrint->append(file);
        }
    }
    return !printingPlugins.isEmpty();
}
