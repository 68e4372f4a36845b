// A print plug-in for the loader tests. Its behaviour is chosen at build time:
// TEST_PLUGIN_READY accepts and can print, TEST_PLUGIN_NOPRINT cannot print here,
// TEST_PLUGIN_NOINIT refuses the INI file, TEST_PLUGIN_THROWS throws from every print.
#include <QObject>
#include <QtDebug>
#include <stdexcept>

#include "printplugin/PrintPluginInterface.h"

class TestPrintPlugin : public QObject, public PrintPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PrintPluginInterface_iid)
    Q_INTERFACES(PrintPluginInterface)
public:
    bool init(QString iniPath) override
    {
        ini = iniPath;
        qInfo("TestPrintPlugin init with %s", qPrintable(iniPath));
#ifdef TEST_PLUGIN_NOINIT
        return false;
#else
        return true;
#endif
    }

    bool canPrint(QStringList* errors) override
    {
#ifdef TEST_PLUGIN_NOPRINT
        errors->append(QStringLiteral("No printer here"));
        errors->append(QStringLiteral("No reader either"));
        return false;
#else
        Q_UNUSED(errors);
        return true;
#endif
    }

    // Answers which INI file it was given, so a test can tell the plug-in apart.
    bool printFile(QString file, QStringList* errors) override
    {
#ifdef TEST_PLUGIN_THROWS
        throw std::runtime_error("the print spooler went away");
#endif
        errors->append(QStringLiteral("printed %1 with %2").arg(file, ini));
        return true;
    }

    bool printFileTo(QString file, QString printer, QStringList* errors) override
    {
#ifdef TEST_PLUGIN_THROWS
        throw std::runtime_error("the print spooler went away");
#endif
        errors->append(QStringLiteral("printed %1 on %2").arg(file, printer));
        return true;
    }

private:
    QString ini;
};

#include "TestPrintPlugin.moc"
