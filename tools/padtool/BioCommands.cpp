/*
 * Turns a signature, read from a JSON file or else the built-in demo one, into a one-line JSON
 * request on standard output. The signature is encrypted first, and the encrypted text goes into
 * the request beside the conversion to be done. Exit status is 0 on success, 1 when reading or
 * encrypting fails and 2 for wrong arguments.
 */
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <string>

#include "SignatureJson.h"
#include "Subcommands.h"
#include "base/Settings.h"
#include "biometrics/BiometricalDataCrypto.h"

using namespace TORVEX::SignPad;

namespace {

int usageError()
{
    std::fprintf(stderr, "usage: padtool bio request [FILE.json]\n");
    return 2;
}

}  // namespace

int runBio(const std::vector<std::string>& args)
{
    // args starts with the word after "bio": one element selects the demo signature, and with two
    // the second is the file.
    if (args.empty() || args[0] != "request" || args.size() > 2)
        return usageError();
    BiometricalSignatureData data;
    if (args.size() == 2) {
        if (!readSignatureFile(args[1], data))
            return 1;
    } else {
        data = demoSignature();
    }

    // The same configuration and data folder as the service: zentrel.ini is looked for from
    // this program's folder, where relative paths in it start.
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    BiometricalDataCrypto crypto;
    std::string error;
    std::string stored;
    if (!crypto.encrypt(data, error, applicationVersion().toStdString(), stored)) {
        std::fprintf(stderr, "padtool: %s\n", error.c_str());
        return 1;
    }
    QJsonObject request;
    request.insert("biometrical_data", QString::fromStdString(stored));
    request.insert("conversion_type", "TO_FSSB64");
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // Compact JSON has no line breaks of its own, so the newline written next ends the request.
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
