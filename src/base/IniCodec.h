#pragma once

#include <QByteArray>
#include <QSettings>

// The text of the per-user and per-machine settings files ("zentrel.conf"), byte for byte as
// Qt 5 writes and reads its INI settings files: "[Section]" headers ("[General]" for keys
// outside any group), keys escaped with "%XX" and "\" for nested groups, values with Qt's
// escapes, quoting, comma lists and "@ByteArray(...)", "@Variant(...)", "@Rect(...)" forms.
// Files written by earlier versions of the program (through Qt) read the same, and files
// written here read the same through Qt.
class IniCodec {
public:
    // Every key of text, in the form "group/key". Lines that are not "key=value" are skipped,
    // as Qt skips them; nothing makes reading fail.
    static void read(const QByteArray& text, QSettings::SettingsMap& map);

    // The whole text of map.
    static QByteArray write(const QSettings::SettingsMap& map);
};
