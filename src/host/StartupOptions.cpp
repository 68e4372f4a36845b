#include "host/StartupOptions.h"

#include <QSettings>

namespace StartupOptions {

bool hasSwitch(const QStringList& args, const QString& lowerCaseSwitch)
{
    return args.contains(lowerCaseSwitch, Qt::CaseSensitive) ||
           args.contains(lowerCaseSwitch.toUpper(), Qt::CaseSensitive);
}

bool wantsVersion(const QStringList& args)
{
    return args.contains(QStringLiteral("-v")) || args.contains(QStringLiteral("--version"));
}

bool wantsUninstallUser(const QStringList& args)
{
    return args.contains(QStringLiteral("--uninstall-user"));
}

bool startsHidden(const QStringList& args)
{
    return hasSwitch(args, QStringLiteral("-autostart")) || hasSwitch(args, QStringLiteral("-intray"));
}

bool startsInTray(const QStringList& args)
{
    return hasSwitch(args, QStringLiteral("-intray"));
}

bool autostartStops(QSettings& user, const QStringList& args)
{
    return user.contains(QStringLiteral("auto_start")) && !user.value(QStringLiteral("auto_start"), false).toBool() &&
           hasSwitch(args, QStringLiteral("-autostart"));
}

int varnookMode(const QString& text, bool* known)
{
    static const char* const names[] = {"auto", "server", "client", "desktop", "fetcher"};
    for (int i = 0; i < 5; ++i) {
        if (text == QLatin1String(names[i])) {
            if (known)
                *known = true;
            return i + 1;
        }
    }
    if (known)
        *known = false;
    return 1;
}

int openGlAttribute(const QString& text)
{
    if (text == QLatin1String("desktop"))
        return Qt::AA_UseDesktopOpenGL;
    if (text == QLatin1String("angle"))
        return Qt::AA_UseOpenGLES;
    if (text == QLatin1String("software"))
        return Qt::AA_UseSoftwareOpenGL;
    return -1;
}

}  // namespace StartupOptions
