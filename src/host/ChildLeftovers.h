#pragma once

#include <QDateTime>
#include <QString>

// What a run of the service that was killed or crashed left for or from the programs it starts on
// outside data, in the user's runtime folder: the pictures handed to the picture decoder and its
// answers ("zentrel-picture-*.in", "*.out"), and the viewer's folder of documents and rendered
// pages ("NubroZentrelTemp"). Their programs died with that run; the files stay until removed
// here, at start, before the service serves.
class ChildLeftovers {
public:
    // Removes them from runtimeFolder: the decoder's files (regular files or links, never followed)
    // last changed before startedAt, so that those of a decoder another program runs right now
    // stay; the viewer's folder by its exact path. The number of entries removed.
    static int remove(const QString& runtimeFolder, const QDateTime& startedAt);
};
