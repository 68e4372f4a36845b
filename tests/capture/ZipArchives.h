#pragma once

// Zip archives for the extractor and print tests, written by python3's zipfile
// (zip_archives.py beside this file).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <vector>

#include "TestEnv.h"

namespace ZipArchives {

struct Entry {
    QString name;
    QByteArray text;    // the entry's content (for a file without zeros)
    qint64 zeros = -1;  // the content is this many zero bytes instead
};

// Writes the archive and returns zipfile's listing of it.
inline QStringList makeArchive(const QString& path, const std::vector<Entry>& entries, const QJsonObject& damage = {})
{
    QJsonArray list;
    for (const Entry& e : entries) {
        QJsonObject o{{"name", e.name}};
        if (e.zeros >= 0)
            o.insert("zeros", e.zeros);
        else
            o.insert("text", QString::fromUtf8(e.text));
        list.append(o);
    }
    QJsonObject spec{{"entries", list}};
    if (!damage.isEmpty())
        spec.insert("damage", damage);
    const QString specPath = TestEnv::writeFile(path + ".json", QJsonDocument(spec).toJson());
    QByteArray out, err;
    EXPECT_EQ(TestEnv::run("python3", {TEST_SOURCE_DIR "/zip_archives.py", path, specPath}, &out, 300000, &err), 0)
        << err.toStdString();
    QStringList names;
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array())
        names << v.toString();
    return names;
}

}  // namespace ZipArchives
