// vctool: small commands around the remote-session channels.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "SyncViewCommand.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == "syncview")
        return syncViewCommand(args.mid(1));
    std::fprintf(stderr, "usage: vctool syncview --demo\n");
    return 2;
}
