#pragma once

#include <QString>
#include <QTemporaryDir>

// The private folder of one print request in the temporary folder: "zentrel-print-<pid>-XXXXXX"
// (0700), removed with everything in it when the object goes. The process id in the name tells
// a later start which folders a run that was killed or crashed left behind: those it removes,
// while the folders of a program that still runs (another session's) stay.
class PrintTemporaryFolder {
public:
    // A new folder in parent; isValid() tells whether it could be made.
    explicit PrintTemporaryFolder(const QString& parent);
    PrintTemporaryFolder(const PrintTemporaryFolder&) = delete;
    PrintTemporaryFolder& operator=(const PrintTemporaryFolder&) = delete;

    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.path(); }

    // Removes from parent the print folders that no running program uses: real folders (not
    // links) of the current user, named as above, whose process has ended or runs another
    // program than zentrel. Anything else is left as it is. Called at start-up, before this
    // process makes folders of its own. The number of folders removed.
    static int removeLeftovers(const QString& parent);

private:
    QTemporaryDir folder;
};
