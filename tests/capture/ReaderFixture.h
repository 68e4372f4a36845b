#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringList>
#include <memory>

#include "PictureWorker.h"
#include "TestEnv.h"
#include "base/Translator.h"
#include "capture/CaptureRequestReader.h"
#include "records/CaptureResult.h"

// A reader over an INI file of the test's own, with the service's catalogue in English.
class ReaderFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { catalogPath = QStringLiteral(":/varnook.msg"); }

    void SetUp() override
    {
        currentLanguage = 0;
        useIni("");
    }

    // Replaces the INI file's text (group "lectorn" and whatever else the text holds). Each text
    // gets a file of its own: QSettings caches a file by name and takes a rewrite of the same size
    // within the file system's time-stamp granularity for the file it already read.
    void useIni(const QByteArray& text)
    {
        static int serial = 0;
        const QString path = TestEnv::writeFile(TestEnv::root() + QString("/etc/zentrel-%1.ini").arg(++serial), text);
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        reader = std::make_unique<CaptureRequestReader>(*settings);
    }

    static QJsonObject json(const QByteArray& text)
    {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
        return object;
    }

    // "<returned> <error> <message>", the first line every case states.
    static QString resultLine(int code, const CaptureResult& result)
    {
        return QStringLiteral("%1 %2 %3").arg(code).arg(result.error).arg(QString::fromStdString(result.errorMessage));
    }

    // The first line of expected equals the result line; every further line is a line of the
    // record's text.
    static void expectOutcome(const char* name, const QString& expected, const QString& first, const QString& record)
    {
        const QStringList want = expected.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(first.toStdString(), want.value(0).toStdString()) << name;
        const QStringList have = record.split('\n');
        for (int i = 1; i < want.size(); ++i)
            EXPECT_TRUE(have.contains(want[i])) << name << ": no line \"" << want[i].toStdString() << "\" in\n"
                                                << record.toStdString();
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CaptureRequestReader> reader;
};
