// The update program: checks for a newer version of zentrel, stops it, downloads the
// installer, verifies its signature and runs it.
#include <QApplication>
#include <QDir>

#include "updater/Updater.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The INI file is looked for from the program's folder, as the main program does.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    QCoreApplication::setOrganizationName(QStringLiteral("TORVEX"));
    QCoreApplication::setApplicationName(QStringLiteral("updater"));
    Updater window(QCoreApplication::arguments());
    window.show();
    return QApplication::exec();
}
