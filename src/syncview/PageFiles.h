#pragma once

#include <QString>
#include <QStringList>

// The files that the pages of the synchronized windows may name: settings files, text files
// and files to publish. A relative name is looked for along the INI file's search list. A page
// reads the INI file itself and what lies in the program's data folder or the temporary folder
// (symbolic links resolved), nothing else: the INI search passes through the current folder
// (which may be the user's home) and "etc" folders up to four levels above it, which for an
// installed program is the system's /etc. It writes only into the data and temporary folders.
// A name outside them counts as a file that cannot be opened.
class PageFiles {
public:
    enum class Access { Read, Write };

    // The folders a page may reach, canonical: the data folder, then the temporary folder.
    static QStringList allowedFolders();
    // The path of the file `path` names, or an empty string (logged) when it is neither the
    // INI file (reading only) nor inside the allowed folders. The file need not exist; its
    // folder must.
    static QString resolve(const QString& path, Access access = Access::Read);

    // The value of key (in group section when not empty) of the INI file name; empty when
    // missing.
    static QString getSetting(const QString& name, const QString& section, const QString& key);
    // Every key of the INI file name as one JSON object, in the file's key order: a key inside
    // a group is "group/key", values are text. "{}" for a file that cannot be read.
    static QString getSettings(const QString& name);
    // The whole text of a file; empty when it cannot be opened.
    static QString loadFile(const QString& path);
    // Replaces a file's text (UTF-8); nothing when it cannot be opened.
    static void saveFile(const QString& path, const QString& contents);
};
