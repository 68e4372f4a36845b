#pragma once

#include <QDateTime>
#include <QString>

// What a run of the service that was killed or crashed left for or from the programs it starts on
// outside data, in the user's runtime folder: the pictures handed to the picture decoder and its
// answers ("zentrel-picture-*.in", "*.out"), and the viewer's folder of documents and rendered
// pages ("NubroZentrelTemp"); and in the application-data folder the pictures of its requests
// written for the pad ("resourcecache", which a run that ends removes itself). Their programs
// died with that run; the files stay until removed here, at start, before the service serves.
class ChildLeftovers {
public:
    // Removes them: from runtimeFolder the decoder's files (regular files or links, never
    // followed) last changed before startedAt, so that those of a decoder another program runs
    // right now stay, and the viewer's folder by its exact path; from pictureCache (a folder's
    // path) every entry last changed before startedAt, and the folder once empty. A link in place
    // of either folder is removed, never followed. The number of entries removed.
    static int remove(const QString& runtimeFolder, const QString& pictureCache, const QDateTime& startedAt);
};
