#include "base/SettingsRegistry.h"

#include <QSettings>

#include "base/Settings.h"

namespace Setting {

namespace {

QString pathOf(const Spec& spec)
{
    return QLatin1String(spec.group) + QLatin1Char('/') + QLatin1String(spec.key);
}

// QSettings turns an unquoted value with commas into a list; such a value still means its text.
QString textOf(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QStringList itemsOf(const QString& text)
{
    QStringList items;
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        const QString item = piece.trimmed();
        if (!item.isEmpty())
            items << item;
    }
    return items;
}

}  // namespace

const std::vector<Spec>& table()
{
#define ZENTREL_SETTING_ROW(name, group, key, type, defaultValue, description) name.spec,
    static const std::vector<Spec> rows{ZENTREL_SETTINGS(ZENTREL_SETTING_ROW)};
#undef ZENTREL_SETTING_ROW
    return rows;
}

const Spec* find(const QString& group, const QString& key)
{
    for (const Spec& spec : table()) {
        if (group == QLatin1String(spec.group) && key == QLatin1String(spec.key))
            return &spec;
    }
    return nullptr;
}

QString iniFilePath()
{
    return searchConfigFile(executableName + QStringLiteral(".ini"));
}

QString readText(const Spec& spec, const QSettings& from)
{
    const QVariant value = from.value(pathOf(spec));
    return value.isValid() ? textOf(value) : QString::fromUtf8(spec.defaultValue);
}

// One reader per call: the file may change while the program runs (tests and the update
// write it), and QSettings shares its parsed copy between readers of the same file anyway.
QString readText(const Spec& spec)
{
    const QSettings ini(iniFilePath(), QSettings::IniFormat);
    return readText(spec, ini);
}

QString read(const Text& setting, const QSettings& from)
{
    return readText(setting.spec, from);
}

qint64 read(const Number& setting, const QSettings& from)
{
    bool ok = false;
    const qint64 value = readText(setting.spec, from).trimmed().toLongLong(&ok);
    return ok ? value : QByteArray(setting.spec.defaultValue).toLongLong();
}

bool read(const Flag& setting, const QSettings& from)
{
    const QString text = readText(setting.spec, from).trimmed().toLower();
    if (text == "true" || text == "1" || text == "yes" || text == "on")
        return true;
    if (text == "false" || text == "0" || text == "no" || text == "off")
        return false;
    return qstrcmp(setting.spec.defaultValue, "true") == 0;
}

QStringList read(const List& setting, const QSettings& from)
{
    return itemsOf(readText(setting.spec, from));
}

QString read(const Text& setting)
{
    return read(setting, QSettings(iniFilePath(), QSettings::IniFormat));
}

qint64 read(const Number& setting)
{
    return read(setting, QSettings(iniFilePath(), QSettings::IniFormat));
}

bool read(const Flag& setting)
{
    return read(setting, QSettings(iniFilePath(), QSettings::IniFormat));
}

QStringList read(const List& setting)
{
    return read(setting, QSettings(iniFilePath(), QSettings::IniFormat));
}

QMap<QString, QString> read(const Group& setting)
{
    QSettings ini(iniFilePath(), QSettings::IniFormat);
    ini.beginGroup(QLatin1String(setting.spec.group));
    QMap<QString, QString> entries;
    const QStringList names = ini.childKeys();
    for (const QString& name : names)
        entries.insert(name, textOf(ini.value(name)));
    return entries;
}

void write(const Text& setting, const QString& value)
{
    QSettings ini(iniFilePath(), QSettings::IniFormat);
    ini.setValue(pathOf(setting.spec), value);
    ini.sync();
}

}  // namespace Setting
