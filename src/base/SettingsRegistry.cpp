/*
 * Reads and writes settings by rows of group, key and default text. A typed read first fetches a
 * text, from the values held in memory, a settings object passed in or the INI file, and then
 * converts it to a number, flag or list. Once holdValues() has run, reads without a settings
 * object use the held values alone; reads from a passed object and write() are not affected.
 */
#include "base/SettingsRegistry.h"

#include <QSettings>
#include <atomic>
#include <mutex>

#include "base/Settings.h"

namespace Setting {

namespace {

// The form "group/key" is relative to the group begun on a QSettings object, so none may be begun
// there.
QString pathOf(const Spec& spec)
{
    return QLatin1String(spec.group) + QLatin1Char('/') + QLatin1String(spec.key);
}

// QSettings turns an unquoted value with commas into a list; such a value still means its text.
QString textOf(const QVariant& value)
{
    // An unquoted a,b arrives as two items and leaves as the text "a,b" again.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Checked without the lock. Nothing turns it off again, so a reader that sees true finds a filled
// map.
std::atomic<bool> held{false};
std::mutex heldLock;
// Callers must hold heldLock for as long as they use the reference or an iterator into the map.
QMap<QString, QString>& heldValues()
{
    static QMap<QString, QString> values;
    return values;
}

// The text of spec in the values held: theirs, or the default.
QString heldText(const Spec& spec)
{
    std::lock_guard<std::mutex> guard(heldLock);
    const auto found = heldValues().constFind(pathOf(spec));
    return found != heldValues().constEnd() ? *found : QString::fromUtf8(spec.defaultValue);
}

// Text that is no whole number, such as "42px" or an empty one, gives the default; a default that
// is no number itself gives 0.
qint64 numberOf(const Spec& spec, const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : QByteArray(spec.defaultValue).toLongLong();
}

// Unknown words fall back to the default, which counts as true only when spelled exactly "true"; a
// default of "1" would mean false.
bool flagOf(const Spec& spec, const QString& text)
{
    const QString word = text.trimmed().toLower();
    if (word == "true" || word == "1" || word == "yes" || word == "on")
        return true;
    if (word == "false" || word == "0" || word == "no" || word == "off")
        return false;
    return qstrcmp(spec.defaultValue, "true") == 0;
}

// Empty pieces are dropped: "a, ,b," gives "a" and "b".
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
// Each row of the settings list shrinks to the spec of its constant, so the table keeps the order
// of the list.
#define ZENTREL_SETTING_ROW(name, group, key, type, defaultValue, description) name.spec,
    static const std::vector<Spec> rows{ZENTREL_SETTINGS(ZENTREL_SETTING_ROW)};
#undef ZENTREL_SETTING_ROW
    return rows;
}

// Compares with exact case. The pointer leads into the static table and stays valid; an unknown
// setting gives null.
const Spec* find(const QString& group, const QString& key)
{
    for (const Spec& spec : table()) {
        if (group == QLatin1String(spec.group) && key == QLatin1String(spec.key))
            return &spec;
    }
    return nullptr;
}

// Searches anew on each call. If no file is found the bare name comes back, and reads through it
// end at the defaults.
QString iniFilePath()
{
    return searchConfigFile(executableName + QStringLiteral(".ini"));
}

QString readText(const Spec& spec, const QSettings& from)
{
    const QVariant value = from.value(pathOf(spec));
    // Only a missing key takes the default here; one that is present but empty stays an empty
    // text.
    return value.isValid() ? textOf(value) : QString::fromUtf8(spec.defaultValue);
}

// One reader per call: the file may change while the program runs (tests and the update
// write it), and QSettings shares its parsed copy between readers of the same file anyway.
QString readText(const Spec& spec)
{
    if (held)
        return heldText(spec);
    const QSettings ini(iniFilePath(), QSettings::IniFormat);
    return readText(spec, ini);
}

QString read(const Text& setting, const QSettings& from)
{
    return readText(setting.spec, from);
}

qint64 read(const Number& setting, const QSettings& from)
{
    return numberOf(setting.spec, readText(setting.spec, from));
}

bool read(const Flag& setting, const QSettings& from)
{
    return flagOf(setting.spec, readText(setting.spec, from));
}

QStringList read(const List& setting, const QSettings& from)
{
    return itemsOf(readText(setting.spec, from));
}

QString read(const Text& setting)
{
    return readText(setting.spec);
}

qint64 read(const Number& setting)
{
    return numberOf(setting.spec, readText(setting.spec));
}

bool read(const Flag& setting)
{
    return flagOf(setting.spec, readText(setting.spec));
}

QStringList read(const List& setting)
{
    return itemsOf(readText(setting.spec));
}

// Fills in no defaults, unlike the single reads: the result has just the entries that exist.
QMap<QString, QString> read(const Group& setting)
{
    if (held) {
        // The group's entries among the values held.
        const QString prefix = QLatin1String(setting.spec.group) + QLatin1Char('/');
        // The slash in the prefix keeps group "ab" from matching "abc/x", and cutting it off
        // leaves the bare key.
        QMap<QString, QString> entries;
        std::lock_guard<std::mutex> guard(heldLock);
        for (auto value = heldValues().constBegin(); value != heldValues().constEnd(); ++value)
            if (value.key().startsWith(prefix))
                entries.insert(value.key().mid(prefix.size()), value.value());
        return entries;
    }
    QSettings ini(iniFilePath(), QSettings::IniFormat);
    ini.beginGroup(QLatin1String(setting.spec.group));
    QMap<QString, QString> entries;
    // Lists the keys directly in the group, not those of groups nested in it.
    const QStringList names = ini.childKeys();
    for (const QString& name : names)
        entries.insert(name, textOf(ini.value(name)));
    return entries;
}

// Replaces the whole map instead of merging: a key absent from values then reads as its default,
// whatever the file says.
void holdValues(const QMap<QString, QString>& values)
{
    std::lock_guard<std::mutex> guard(heldLock);
    heldValues() = values;
    // Set last, so that no reader turns to the map before it is filled.
    held = true;
}

bool valuesHeld()
{
    return held;
}

// Defaults are included, and the keys have the form that holdValues() expects, so the result can
// be passed to it.
QMap<QString, QString> valuesOf(const std::vector<Spec>& rows)
{
    QMap<QString, QString> values;
    for (const Spec& spec : rows)
        values.insert(pathOf(spec), readText(spec));
    return values;
}

// Changes the file only: while values are held, reads without a settings object keep returning the
// held one.
void write(const Text& setting, const QString& value)
{
    QSettings ini(iniFilePath(), QSettings::IniFormat);
    ini.setValue(pathOf(setting.spec), value);
    ini.sync();
}

}  // namespace Setting
