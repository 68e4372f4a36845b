/*
 * Turns a command line and a JSON body into one signing request, its reply on standard output and
 * an exit status. The environment and identity helpers come first, because Qt reads the platform
 * when the application is built. parse then picks a row of the mode table and keeps the
 * certificate position; run uses both, so it is called only after parse answered RunRequest. In
 * run the request has its own thread while the calling thread serves the event loop, and the two
 * meet again at the join.
 */
#include "SignCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSettings>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "FixedChoiceDialogs.h"
#include "SignModes.h"
#include "api/SigningDialogs.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "signing/BrevantaLib.h"
#include "signing/CngPolicy.h"

namespace {

QString usage(const std::vector<SignMode>& modes)
{
    QString text = QStringLiteral(
        "Usage: zentrel-sign [--choose N] MODE < body.json\n"
        "Runs one signing request (its JSON body on standard input) and writes the reply's JSON\n"
        "to standard output (the Appearance mode writes a PNG). Exit status 0 when the reply's\n"
        "\"error\" is 1 (or the PNG was drawn), 1 for any other reply, 2 for a usage error.\n\n"
        "  --choose N  answer every certificate choice with the certificate at position N\n"
        "              (from 0) of the offered list; a position not offered cancels it\n\n"
        "Modes:\n");
    // The width of -16 pads each name on the right, so the summaries line up in one column; a
    // longer name would be printed whole and only push its summary along.
    for (const SignMode& mode : modes)
        text +=
            QStringLiteral("  %1 %2\n").arg(QString::fromLatin1(mode.name), -16).arg(QString::fromLatin1(mode.summary));
    return text;
}

// The match is exact and case-sensitive. The pointer leads into the caller's table, so it holds
// only as long as that table is neither changed nor destroyed.
const SignMode* findSignMode(const std::vector<SignMode>& modes, const QString& name)
{
    for (const SignMode& mode : modes) {
        if (name == QLatin1String(mode.name))
            return &mode;
    }
    return nullptr;
}

}  // namespace

SignCommand::SignCommand(const std::vector<SignMode>& modes) : modes_(modes) {}

int SignCommand::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    QCommandLineOption choose("choose", "certificate position", "N");
    QCommandLineOption help({"h", "help"}, "usage");
    parser.addOption(choose);
    parser.addOption(help);
    parser.addPositionalArgument("MODE", "controller");
    // QCommandLineParser::parse reports an error through its result, where process would end the
    // program itself. Exactly one positional argument is accepted: no mode and two modes both end
    // in the usage.
    if (!parser.parse(arguments) || parser.isSet(help) || parser.positionalArguments().size() != 1) {
        if (!parser.errorText().isEmpty())
            std::fprintf(stderr, "zentrel-sign: %s\n", qPrintable(parser.errorText()));
        // Requested help goes to standard output with status 0. After a mistake the usage goes to
        // standard error, so a caller reading replies from standard output never receives it as
        // one.
        std::fputs(qPrintable(usage(modes_)), parser.isSet(help) ? stdout : stderr);
        return parser.isSet(help) ? Succeeded : UsageError;
    }
    mode_ = findSignMode(modes_, parser.positionalArguments().front());
    if (!mode_) {
        std::fprintf(stderr, "zentrel-sign: unknown mode %s\n", qPrintable(parser.positionalArguments().front()));
        std::fputs(qPrintable(usage(modes_)), stderr);
        return UsageError;
    }
    bool numeric = true;
    chooses_ = parser.isSet(choose);
    // toInt answers 0 for text that is no number, which would be a valid position, so numeric has
    // to be checked as well. Without the option numeric stays true and the position is -1. A
    // negative number passes here and later cancels the choice.
    choice_ = chooses_ ? parser.value(choose).toInt(&numeric) : -1;
    if (!numeric) {
        std::fprintf(stderr, "zentrel-sign: --choose takes a number\n");
        return UsageError;
    }
    // What the mode starts beside this process (the helper it verifies documents in) starts now,
    // while this process loads and reads its request.
    if (mode_->prepare)
        mode_->prepare();
    return RunRequest;
}

int SignCommand::run(const QByteArray& body)
{
    // Declared at function level because the request thread may ask it until the join; the
    // registration is taken back before it is destroyed on return.
    std::unique_ptr<FixedChoiceDialogs> fixedChoice;
    if (chooses_) {
        fixedChoice = std::make_unique<FixedChoiceDialogs>(choice_, SigningDialogs::instance());
        SigningDialogs::setInstance(fixedChoice.get());
    }
    // One request, which may never need NSS: it starts when the request reaches it.
    BrevantaLib::startNssOnFirstUse();
    if (!mode_->workInHelper)
        BrevantaLib::instance();
    applyCngPolicy(Setting::read(Setting::useCng));

    // The request runs on a thread of its own, the application's thread serves its dialogs meanwhile
    // and ends when the request has (the quit waits for the loop, should the request end first).
    QByteArray reply;
    std::thread request;
    try {
        request = std::thread([&] {
            reply = mode_->run(body);
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        // Nothing would ever end the wait: said at once, with the system's reason.
        SigningDialogs::setInstance(nullptr);
        std::fprintf(stderr, "zentrel-sign: the request could not be started: no thread for it: %s\n",
                     e.code().message().c_str());
        return Failed;
    }
    QCoreApplication::exec();
    // The thread writes reply and uses body by reference. Only after the join is reply complete
    // and may be read here.
    request.join();
    SigningDialogs::setInstance(nullptr);

    std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
    // An image gets no trailing newline, which would become part of its bytes. It carries no
    // status of its own either, so an empty reply is the sign of failure.
    if (mode_->binary)
        return reply.isEmpty() ? Failed : Succeeded;
    std::fputc('\n', stdout);
    const QJsonObject json = QJsonDocument::fromJson(reply).object();
    // A reply that is no JSON object gives an empty object here, and a missing or non-numeric
    // "error" reads as 0: both end as Failed.
    return json.value("error").toInt() == 1 ? Succeeded : Failed;
}

void SignCommand::setIdentity()
{
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    QCoreApplication::setApplicationVersion(applicationVersion());
    catalogPath = QStringLiteral(":/varnook.msg");
}

void SignCommand::chooseHeadlessPlatform()
{
    // An empty variable counts like an unset one. One display variable with a value, or a platform
    // named explicitly, leaves the environment as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void SignCommand::sizeSecretPool()
{
    // This asks whether the variable is set, not whether it has content, so even an empty value is
    // left alone.
    if (!qEnvironmentVariableIsSet("BOTAN_MLOCK_POOL_SIZE"))
        qputenv("BOTAN_MLOCK_POOL_SIZE", "64");
}

void SignCommand::prepareHeadless()
{
    chooseHeadlessPlatform();
    sizeSecretPool();
    // A command run without an INI file would print where it looked, six lines each time it
    // looks; QT_LOGGING_RULES="zentrel.config.warning=true" brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("zentrel.config.warning=false"));
    setIdentity();
}

QStringList SignCommand::arguments(int argc, char* argv[])
{
    QStringList arguments;
    // Index 0, the program's name, is included because QCommandLineParser skips the first entry of
    // the list.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return arguments;
}

QByteArray SignCommand::readStandardInput()
{
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    // Reads until the end of input, so the program waits here until the writer closes its side.
    return input.readAll();
}
