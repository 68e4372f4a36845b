/*
 * Builds the signatures that the biometric subcommands work on, either from JSON or from computed
 * demo strokes. Input is read whole, parsed, and accepted only when its top level is an object;
 * that object is then converted field by field into meta data and points. The conversion itself
 * reports no errors, so failures come only from reading or parsing. The caller's signature is
 * assigned only after both have succeeded.
 */
#include "SignatureJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>

#include "signpad/TimeUTC19794.h"

using namespace TORVEX::SignPad;

bool readInputFile(const std::string& path, QByteArray& bytes)
{
    if (path == "-") {
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        bytes = QByteArray::fromStdString(all);
        return true;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "padtool: cannot read %s\n", path.c_str());
        return false;
    }
    bytes = file.readAll();
    return true;
}

namespace {

// Missing or non-numeric elements become 0, so [100] gives {100, 0} and a value that is no array
// gives {0, 0}.
std::pair<std::int32_t, std::int32_t> pairOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return {a.at(0).toInt(), a.at(1).toInt()};
}

}  // namespace

// Converts leniently: an absent key leaves the field's default, 0 or empty bytes. Meta data is
// attached even when "meta" is absent.
BiometricalSignatureData signatureFromJson(const QJsonObject& json)
{
    BiometricalSignatureData data;
    auto meta = std::make_shared<BiometricalMetaData>();
    const QJsonObject m = json.value("meta").toObject();
    meta->dpmmx = m.value("dpmmx").toInt(meta->dpmmx);
    meta->dpmmy = m.value("dpmmy").toInt(meta->dpmmy);
    meta->force_min = m.value("force_min").toInt(meta->force_min);
    meta->force_max = m.value("force_max").toInt(meta->force_max);
    meta->samples_per_second = static_cast<float>(m.value("samples_per_second").toDouble(meta->samples_per_second));
    // The contains() tests keep the defaults of the structure; pairOf() would turn an absent key
    // into {0, 0}.
    if (m.contains("signing_area_pos"))
        meta->signing_area_pos = pairOf(m.value("signing_area_pos"));
    if (m.contains("signing_area_size"))
        meta->signing_area_size = pairOf(m.value("signing_area_size"));
    if (m.contains("tablet_input_resolution"))
        meta->tablet_input_resolution = pairOf(m.value("tablet_input_resolution"));
    // Read as a double because an unsigned 32-bit time can exceed the range of int: toInt() would
    // turn 3000000000 into 0.
    meta->start_time = static_cast<std::uint32_t>(m.value("start_time").toDouble());
    // fromHex() skips characters that are not hex digits, so "00:11" and "0011" both give two
    // bytes.
    const QByteArray time = QByteArray::fromHex(m.value("time_UTC_19794").toString().toLatin1());
    meta->time_UTC_19794.assign(time.begin(), time.end());
    meta->tablet_type_name =
        m.value("tablet_type_name").toString(QString::fromStdString(meta->tablet_type_name)).toStdString();
    const QByteArray nic = QByteArray::fromHex(m.value("nic_address").toString().toLatin1());
    meta->nic_address.assign(nic.begin(), nic.end());
    data.meta_data = meta;
    for (const QJsonValue& v : json.value("points").toArray()) {
        const QJsonObject p = v.toObject();
        data.points.push_back(std::make_unique<BiometricalPoint>(
            static_cast<std::uint32_t>(p.value("time").toDouble()),
            std::make_pair(static_cast<float>(p.value("x").toDouble()), static_cast<float>(p.value("y").toDouble())),
            p.value("pressure").toInt(), 0));
    }
    return data;
}

bool readSignatureFile(const std::string& path, BiometricalSignatureData& data)
{
    QByteArray json;
    if (!readInputFile(path, json))
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // True for a failed parse, which leaves a null document, and also for valid JSON whose top
    // level is an array.
    if (!doc.isObject()) {
        std::fprintf(stderr, "padtool: %s is not a JSON object: %s\n", path.c_str(),
                     error.errorString().toUtf8().constData());
        return false;
    }
    data = signatureFromJson(doc.object());
    return true;
}

BiometricalSignatureData demoSignature()
{
    BiometricalSignatureData data;
    auto meta = std::make_shared<BiometricalMetaData>();
    meta->dpmmx = meta->dpmmy = 100;
    meta->force_max = 1023;
    meta->samples_per_second = 200.0f;
    meta->signing_area_pos = {100, 200};
    meta->signing_area_size = {5000, 1500};
    meta->tablet_input_resolution = {10000, 6000};
    meta->start_time = 1000;
    // Taken from the clock, so two demo signatures differ in this field.
    meta->time_UTC_19794 = TimeUTC19794::bytes_for(std::chrono::system_clock::now());
    meta->tablet_type_name = "Signature Display";
    meta->nic_address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    data.meta_data = meta;
    // Two strokes along a curve, the pen lifted between them; 5 ms per sample.
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 40; ++i) {
            // Starts at start_time, and 5 ms agrees with 200 samples per second. The first stroke
            // runs from 1000 to 1195 and the second from 1250 to 1445.
            const std::uint32_t time = 1000 + static_cast<std::uint32_t>(5 * (i + 50 * s));
            // The first stroke spans x 400 to 1570 and the second 1900 to 3070, so they do not
            // overlap.
            const float x = 400.0f + 1500.0f * static_cast<float>(s) + 30.0f * static_cast<float>(i);
            const float y = 600.0f + 400.0f * static_cast<float>(std::sin(i / 6.0));
            // Zero pressure marks both ends of a stroke; between them it rises from 310 to 680,
            // below the force_max of 1023.
            const std::int32_t pressure = i == 0 || i == 39 ? 0 : 300 + 10 * i;
            data.points.push_back(std::make_unique<BiometricalPoint>(time, std::make_pair(x, y), pressure, 1));
        }
    }
    return data;
}
