// The settings table against etc/zentrel.ini, and how typed reads treat what a file holds.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <string>

#include "TestEnv.h"
#include "base/SettingsRegistry.h"

namespace {

// "group/key" of every key that etc/zentrel.ini shows, set or as a commented example
// ("; key=value"). A group whose row is a Group counts once, as "group/".
QSet<QString> documentedKeys(const QString& path, const QSet<QString>& wholeGroups)
{
    // A file that does not open fails the test here and the run goes on: atEnd() is true for a
    // closed file, so the result is empty and the whole table counts as undocumented.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    static const QRegularExpression groupLine(QStringLiteral("^\\[([A-Za-z0-9_]+)\\]\\s*$"));
    // At most one semicolon may lead the line and the equals sign must follow the first word, so
    // "; minThreads=7" yields minThreads while prose such as "; use a = b" yields nothing.
    static const QRegularExpression keyLine(QStringLiteral("^;?\\s*([A-Za-z_][A-Za-z0-9_.]*)\\s*="));
    QSet<QString> keys;
    QString group;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QRegularExpressionMatch g = groupLine.match(line);
        if (g.hasMatch()) {
            group = g.captured(1);
            // The header alone registers a whole group, so it counts even with no key below it.
            // Its keys are skipped further down, as the table has one row for all of them.
            if (wholeGroups.contains(group))
                keys.insert(group + "/");
            continue;
        }
        const QRegularExpressionMatch k = keyLine.match(line);
        if (k.hasMatch() && !wholeGroups.contains(group))
            keys.insert(group + "/" + k.captured(1));
    }
    return keys;
}

// QSet has no fixed order, so sorting keeps a failure message stable between runs. An empty set
// gives an empty text, which is what the comparisons below expect.
std::string sorted(const QSet<QString>& set)
{
    QStringList list = set.values();
    list.sort();
    return list.join(QStringLiteral(", ")).toStdString();
}

}  // namespace

TEST(SettingsRegistry, TableAndSampleIniNameTheSameKeys)
{
    QSet<QString> table;
    QSet<QString> wholeGroups;
    for (const Setting::Spec& spec : Setting::table()) {
        // A Group row needs an empty key: only then is its path "group/", the form documentedKeys
        // gives.
        const QString path = QString::fromUtf8(spec.group) + "/" + QString::fromUtf8(spec.key);
        EXPECT_FALSE(table.contains(path)) << "registered twice: " << path.toStdString();
        table.insert(path);
        if (spec.type == Setting::Type::Group)
            wholeGroups.insert(QString::fromUtf8(spec.group));
        EXPECT_GT(qstrlen(spec.description), 0u) << path.toStdString();
        EXPECT_EQ(QString::fromUtf8(spec.description).contains('\n'), false) << path.toStdString();
        // Types other than Number and Flag keep ok true. For a Number, toLongLong clears it on
        // empty text or stray letters; a Flag must be exactly "true" or "false", in lower case.
        bool ok = true;
        if (spec.type == Setting::Type::Number)
            QByteArray(spec.defaultValue).toLongLong(&ok);
        if (spec.type == Setting::Type::Flag)
            ok = qstrcmp(spec.defaultValue, "true") == 0 || qstrcmp(spec.defaultValue, "false") == 0;
        EXPECT_TRUE(ok) << "default of " << path.toStdString() << " is not of its type: " << spec.defaultValue;
    }
    // Must come after the loop, since documentedKeys needs the complete set of whole groups.
    const QSet<QString> ini = documentedKeys(QStringLiteral(ZENTREL_SOURCE_DIR "/etc/zentrel.ini"), wholeGroups);
    EXPECT_EQ(sorted(ini - table), "") << "documented in etc/zentrel.ini but not registered";
    EXPECT_EQ(sorted(table - ini), "") << "registered but not documented in etc/zentrel.ini";
}

TEST(SettingsRegistry, TypedReadsFallBackToTheDefaultOnlyWhereTheTextIsNoValue)
{
    const QString path = TestEnv::writeFile(TestEnv::makeDir("typed") + "/zentrel.ini",
                                            "[common]\n"
                                            "check_all_chains=TRUE\n"
                                            "cmsDebugDump=maybe\n"
                                            "normalDPI=x96\n"
                                            "varnook_mode=a,b\n"
                                            "[listener]\n"
                                            "allowedOrigins= http://a , ,http://b\n"
                                            "minThreads=7\n"
                                            "useSystemCertStore=off\n"
                                            "sslKeyFile=\n");
    const QSettings ini(path, QSettings::IniFormat);
    EXPECT_TRUE(Setting::read(Setting::checkAllChains, ini));
    EXPECT_FALSE(Setting::read(Setting::cmsDebugDump, ini)) << "neither true nor false: the default";
    EXPECT_TRUE(Setting::read(Setting::mouseBan, ini)) << "absent: the default";
    EXPECT_FALSE(Setting::read(Setting::useSystemCertStore, ini));
    // Text that merely contains digits is not cut down to them: x96 gives 100, neither 96 nor 0.
    EXPECT_EQ(Setting::read(Setting::normalDpi, ini), 100) << "not a number: the default";
    EXPECT_EQ(Setting::read(Setting::listenerMinThreads, ini), 7);
    // QSettings splits an unquoted comma into a list of two, and QVariant turns such a list into
    // an empty string, so the read has to join the parts again.
    EXPECT_EQ(Setting::read(Setting::varnookMode, ini), "a,b") << "an unquoted comma keeps its text";
    // Three parts come from the file; the blank one is dropped and the spaces around the others
    // go.
    EXPECT_EQ(Setting::read(Setting::allowedOrigins, ini), QStringList({"http://a", "http://b"}));
    EXPECT_EQ(Setting::read(Setting::sslKeyFile, ini), "") << "present but empty is not the default";
    EXPECT_EQ(Setting::read(Setting::sslCertFile, ini), "Varnook.crt");
}

TEST(SettingsRegistry, ReadsAndWritesTheIniFileTheProgramFinds)
{
    const QString folder = TestEnv::makeDir("program");
    TestEnv::writeFile(folder + "/etc/zentrel.ini",
                       "[pkcs11Modules]\nsofthsm=/usr/lib/softhsm/libsofthsm2.so\nempty=\n"
                       "[wintab]\nxtestPenExtents=1,2,3\n");
    const QString saved = QDir::currentPath();
    // The file is looked up from the current folder, so this must precede the first read or write
    // that names no QSettings.
    QDir::setCurrent(folder);
    EXPECT_EQ(QFileInfo(Setting::iniFilePath()).canonicalFilePath(),
              QFileInfo(folder + "/etc/zentrel.ini").canonicalFilePath());
    // Reading a Group row gives a map of key to value, in which a key with an empty value keeps
    // its entry.
    const QMap<QString, QString> modules = Setting::read(Setting::pkcs11Modules);
    EXPECT_EQ(modules.value("softhsm"), "/usr/lib/softhsm/libsofthsm2.so");
    EXPECT_TRUE(modules.contains("empty"));
    const Setting::Spec* extents = Setting::find("wintab", "xtestPenExtents");
    ASSERT_NE(extents, nullptr);
    EXPECT_EQ(Setting::readText(*extents), "1,2,3");
    EXPECT_EQ(Setting::find("wintab", "unknown"), nullptr);

    Setting::write(Setting::installedVersion, "2.6.15.1");
    EXPECT_EQ(Setting::read(Setting::installedVersion), "2.6.15.1");
    // Plain QSettings sees the unquoted value as a list of three, so the write must not have
    // quoted it or folded it into one string.
    EXPECT_EQ(
        QSettings(folder + "/etc/zentrel.ini", QSettings::IniFormat).value("wintab/xtestPenExtents").toStringList(),
        QStringList({"1", "2", "3"}))
        << "writing one key keeps the others";
    QDir::setCurrent(saved);
}
