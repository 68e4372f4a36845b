/*
 * Builds, reads and removes the desktop entry files that start a program at login. Writing and
 * removing touch the user's own folder, while the machine-wide folders are only read. Nothing is
 * kept between calls: the folders are taken from the environment each time, so an entry is found
 * again only under the same environment and name.
 */
#include "platform/autostart/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace Platform {
namespace Autostart {

namespace {

QString configHome()
{
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    return home.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : home;
}

QStringList configDirs()
{
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    QStringList list = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (list.isEmpty())
        list << QStringLiteral("/etc/xdg");
    return list;
}

// One argument of an "Exec" line: quoted when it holds anything but plain characters (or
// when asked), with the characters that stay special inside quotes escaped; "%" doubled
// (field codes).
QString quoteArgument(const QString& argument, bool alwaysQuote = false)
{
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./+,:=@");
    // An empty argument must become a pair of quotes, or it would vanish when execLine() joins the
    // parts with spaces.
    bool needsQuotes = alwaysQuote || argument.isEmpty();
    for (QChar c : argument) {
        if (!plain.contains(c))
            needsQuotes = true;
    }
    QString text;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        text += c;
        if (c == QLatin1Char('%'))
            text += QLatin1Char('%');
    }
    // Each character that is escaped or doubled above lies outside the plain set, so text returned
    // without quotes equals the argument. With quotes, a$b becomes "a\$b" and 50% becomes "50%%".
    if (!needsQuotes)
        return text;
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A desktop entry's key value in group "Desktop Entry" (localised keys ignored).
QString entryValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    in.setCodec("UTF-8");
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches reading off again, so a key of the same name in an
            // action group is not taken.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

}  // namespace

QString userEntryPath(const QString& name)
{
    return configHome() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

bool machineWideEntryEnabled(const QString& name)
{
    for (const QString& dir : configDirs()) {
        const QString path = dir + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
        // The first folder that has the entry decides, and later folders are not asked. An entry
        // without a "Hidden" key yields an empty value and so counts as enabled.
        if (QFile::exists(path))
            return entryValue(path, QStringLiteral("Hidden")) != QLatin1String("true");
    }
    return false;
}

QString execLine(const QString& program, const QStringList& arguments)
{
    QStringList parts{quoteArgument(program, true)};
    for (const QString& argument : arguments)
        parts << quoteArgument(argument);
    return parts.join(QLatin1Char(' '));
}

bool writeUserEntry(const QString& name, const QString& title, const QString& program, const QStringList& arguments)
{
    const QString path = userEntryPath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The text goes to a temporary file that commit() moves into place, so an earlier entry stays
    // whole when writing fails. commit() also reports a failed write, which is why the result of
    // write() is not looked at.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + title + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + execLine(program, arguments) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    return file.commit();
}

bool removeUserEntry(const QString& name)
{
    const QString path = userEntryPath(name);
    return !QFile::exists(path) || QFile::remove(path);
}

}  // namespace Autostart
}  // namespace Platform
