/*
 * Prints a PDF by starting the reader program, opening a DDE conversation with it and sending one
 * command that prints and then quits the reader. A print request first has its names checked, then
 * the reader is located, and the finished command goes through a chain of service names until one
 * of them gets a conversation. init() has to come first: it sets the INI path that later calls
 * read again, and the per-user settings a working name is written to. The service name, the
 * reader's path and kind, and the flag telling whether a conversation was made are members that
 * each step leaves for the next.
 */
#include "printplugin/Tessarin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dde/Dde.h"

namespace {

constexpr const char* defaultServerName = "AcroViewR17";
// Not a service name itself: DDEPrint() takes it as the order to build the name from the reader's
// kind and version.
constexpr const char* autoServerName = "auto";
// Being above -1, this bound also turns down a reader whose version getMajorVersion() could not
// find out.
constexpr int firstUsableMajorVersion = 11;
// This and the quit timeout are in seconds, as in the INI file; ExecDDECommand() multiplies them
// by 1000. The constants ending in Ms are used as they are.
constexpr int defaultCallTimeoutSeconds = 60;
constexpr int defaultQuitTimeoutSeconds = 30;
constexpr int versionQueryTimeoutMs = 10000;
constexpr int startTimeoutMs = 10000;
constexpr int lpstatTimeoutMs = 10000;
// The Windows error of a printer name nobody knows, as the printer errors report it.
constexpr int printerNotFound = ENODEV;

// The same key is looked up in the INI file and in the per-user settings, so a stored name can
// stand in for the configured one.
const QString nameKey = QStringLiteral("adobeprintplugin/DDEServerName");

// Settings of the running program on Linux: its organisation and, folded to lower case, its
// application name ("Zentrel" and "zentrel" name one set, as registry keys would).
QSettings* programSettings(QSettings::Scope scope)
{
    const QString organisation = QCoreApplication::organizationName().isEmpty() ? QStringLiteral("TORVEX")
                                                                                : QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName().toLower();
    // The caller owns the object; both callers put it in a unique_ptr.
    return new QSettings(QSettings::NativeFormat, scope, organisation, application);
}

// A text may stand inside the quotes of a reader command: no quote, no bracket, no control
// character (they would end the argument or the command and start another one).
bool fitsInCommand(const QString& text)
{
    for (const QChar c : text) {
        if (c == '"' || c == '[' || c == ']' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Text from outside (file and printer names) made safe for one trace line.
QByteArray forTrace(const QString& text)
{
    QString safe = text;
    for (QChar& c : safe) {
        if (c.category() == QChar::Other_Control)
            c = '?';
    }
    // The bytes are a temporary: callers take constData() within the trace call itself, while it
    // still lives.
    return safe.toLocal8Bit();
}

// What a finished or failed run left behind. exitCode counts only when ran is true; a program that
// did not start or ran out of time keeps -1, with the reason in err.
struct ToolRun {
    bool ran = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program with arguments (no shell) to its end.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.start(program, arguments);
    // The timeout is applied to the start and again to the run, so a call may last nearly twice
    // timeoutMs.
    if (!process.waitForStarted(timeoutMs)) {
        run.err = process.errorString();
        return run;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone before its QProcess is destroyed.
        process.waitForFinished();
        run.err = QStringLiteral("timed out");
        return run;
    }
    run.ran = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return run;
}

}  // namespace

Tessarin::Tessarin() = default;
Tessarin::~Tessarin() = default;

// Flushes after each text, so that the trace is complete up to the last step even if the program
// then hangs or dies. Outside text must be passed as an argument, never as the format.
void Tessarin::trace(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

// Traces the text even when the caller gave no list. Control characters are replaced in the trace
// only; the list gets the text unchanged.
void Tessarin::appendError(QStringList* errors, const QString& text)
{
    trace("Tessarin::appendError %s\n", forTrace(text).constData());
    if (errors)
        errors->append(text);
}

// Needs the settings object init() creates. sync() writes the name out at once instead of leaving
// it to a later moment. nameFromAppSettings stays as init() set it.
void Tessarin::storeServerName(const QString& name)
{
    appSettings->setValue(nameKey, name);
    appSettings->sync();
}

bool Tessarin::init(QString path)
{
    trace("Tessarin::init enter %s\n", qPrintable(path));
    iniPath = path;
    appSettings.reset(programSettings(QSettings::UserScope));
    // A stored name wins over the INI file, and the INI group is then not even required.
    // printWithFallbacks() goes back to the INI name should the stored one fail.
    if (appSettings->contains(nameKey)) {
        ddeServerName = appSettings->value(nameKey, defaultServerName).toString();
        nameFromAppSettings = true;
        trace("Tessarin::init DDEServerName=%s (per-user)\n", qPrintable(ddeServerName));
        return true;
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    // A missing group means the plug-in is not configured and fails init(); a group without the
    // name key is enough and yields the default name.
    if (!ini.childGroups().contains(QStringLiteral("adobeprintplugin"))) {
        trace("Tessarin::init no group adobeprintplugin\n");
        return false;
    }
    ddeServerName = ini.value(nameKey, defaultServerName).toString();
    nameFromAppSettings = false;
    trace("Tessarin::init DDEServerName=%s\n", qPrintable(ddeServerName));
    return true;
}

// Asks the program itself and takes the number before the first dot: "17.012.1" gives 17. Output
// that does not start with such a number, empty output included, gives -1 and an error.
int Tessarin::getMajorVersion(const QString& path, QStringList* errors)
{
    QProcess program;
    program.start(path, {QStringLiteral("--file-version")});
    if (!program.waitForStarted(versionQueryTimeoutMs)) {
        appendError(errors, QStringLiteral("GetFileVersionInfoSize error = %1").arg(int(program.error())));
        return -1;
    }
    if (!program.waitForFinished(versionQueryTimeoutMs) || program.exitStatus() != QProcess::NormalExit ||
        program.exitCode() != 0) {
        // Read before kill(), while the state still tells a program that ended by itself (its exit
        // code is reported) from one that ran out of time (-1).
        const int code = program.state() == QProcess::NotRunning ? program.exitCode() : -1;
        program.kill();
        program.waitForFinished();
        appendError(errors, QStringLiteral("GetFileVersionInfo error = %1").arg(code));
        return -1;
    }
    const QString version = QString::fromLatin1(program.readAllStandardOutput()).trimmed();
    bool ok = false;
    const int major = version.section('.', 0, 0).toInt(&ok);
    if (!ok || major < 0) {
        appendError(errors, QStringLiteral("VerQueryValue error "));
        return -1;
    }
    trace("Tessarin::getMajorVersion %s is %d\n", qPrintable(path), major);
    return major;
}

// Takes the first usable candidate, Reader before Acrobat, and leaves its path and kind for the
// commands that follow. Errors from a rejected candidate stay in the list, so the list may hold
// texts although the result is true.
bool Tessarin::canPrint(QStringList* errors)
{
    trace("Tessarin::canPrint enter\n");
    std::unique_ptr<QSettings> machine(programSettings(QSettings::SystemScope));
    const struct {
        const QString& key;
        AdobeKind kind;
    } candidates[] = {{readerAppPathKey, Reader}, {acrobatAppPathKey, Acrobat}};
    for (const auto& candidate : candidates) {
        // "0" stands for a path that is not set. The tests below run in this order so that a
        // program is started for its version only when its file exists.
        adobeExecutable = machine->value(candidate.key, "0").toString();
        if (adobeExecutable != QLatin1String("0") && QFileInfo::exists(adobeExecutable) &&
            getMajorVersion(adobeExecutable, errors) >= firstUsableMajorVersion) {
            adobeKind = candidate.kind;
            trace("Tessarin::canPrint found %s (%s)\n", qPrintable(adobeExecutable),
                  adobeKind == Reader ? "Reader" : "Acrobat");
            QSettings ini(iniPath, QSettings::IniFormat);
            // With this setting the answer depends on a real conversation: the reader is started
            // and told to quit, and a name that works replaces the current one.
            if (ini.value("adobeprintplugin/TestDDECall", false).toBool())
                return tryDetectDDEServerName(errors);
            return true;
        }
    }
    appendError(errors, QStringLiteral("Could not find installed Adobe Reader or Adobe Acrobat Pro."));
    adobeKind = NoneFound;
    return false;
}

// Builds the name from kind and version, so Reader 17 gives "AcroViewR17", and tries it with a
// command that only quits the reader. Nothing is printed by the attempt.
bool Tessarin::tryDetectDDEServerName(QStringList* errors)
{
    trace("Tessarin::tryDetectDDEServerName enter\n");
    QString name = QStringLiteral("AcroView");
    if (adobeKind == Reader)
        name += 'R';
    else if (adobeKind == Acrobat)
        name += 'A';
    else
        return false;
    const int major = getMajorVersion(adobeExecutable, errors);
    if (major < firstUsableMajorVersion)
        return false;
    name += QString::number(major);
    // Put back when the attempt fails; if it was "auto", the next DDEPrint() therefore detects
    // again.
    const QString previous = ddeServerName;
    ddeServerName = name;
    if (!ExecDDECommand(QStringLiteral("[AppExit()]"), errors)) {
        ddeServerName = previous;
        return false;
    }
    storeServerName(name);
    trace("Tessarin::tryDetectDDEServerName found %s\n", qPrintable(name));
    return true;
}

// Under "auto" the reader runs twice, once to prove the name and once for the command. Successful
// detection replaces "auto" in ddeServerName, which the command is then sent to.
bool Tessarin::DDEPrint(const QString& command, QStringList* errors)
{
    trace("Tessarin::DDEPrint %s\n", qPrintable(ddeServerName));
    if (ddeServerName == QLatin1String(autoServerName) && !tryDetectDDEServerName(errors)) {
        appendError(errors, QStringLiteral("Could not detect correct Adobe DDE ServerName, please enter correct "
                                           "value in zentrel.ini and try again."));
        return false;
    }
    return ExecDDECommand(command, errors);
}

// Runs one reader for one command and ends it before returning. True means the command was
// accepted, even if the reader then had to be killed and an error was added. The timeouts are read
// on each call, so an edited INI file takes effect at the next command.
bool Tessarin::ExecDDECommand(const QString& command, QStringList* errors)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    const int callTimeout = ini.value("adobeprintplugin/DDECallTimeout", defaultCallTimeoutSeconds).toInt();
    const int quitTimeout = ini.value("adobeprintplugin/AdobeAppQuitTimeout", defaultQuitTimeoutSeconds).toInt();
    trace("Tessarin::ExecDDECommand ddeTimeout=%d  appQuitTimeout=%d \n", callTimeout, quitTimeout);
    // Cleared before anything can fail, so that a reader that does not start is not mistaken for
    // one that got the command.
    conversationMade = false;

    // The reader runs without arguments and without a terminal's streams; only this call's
    // reader is ever stopped, by its own process.
    QProcess reader;
    reader.setProgram(adobeExecutable);
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.start();
    if (!reader.waitForStarted(startTimeoutMs)) {
        appendError(errors, QStringLiteral("cannot start Adobe %1").arg(adobeExecutable));
        appendError(
            errors,
            QStringLiteral("Error code (%1) and error (%2)").arg(int(reader.error())).arg(reader.errorString()));
        return false;
    }
    trace("Tessarin::ExecDDECommand started %s (pid %lld)\n", qPrintable(adobeExecutable),
          static_cast<long long>(reader.processId()));

    bool done = false;
    Platform::Dde::Client client;
    if (!client.initialize()) {
        appendError(errors, QStringLiteral("Failed to initialize DDE."));
    } else {
        std::unique_ptr<Platform::Dde::Conversation> conversation;
        // The reader may need time after its start before it answers to its service name. With
        // 10000 and 500 ms this makes up to 21 attempts with 20 pauses between them; time spent
        // inside connect() is not counted.
        for (int slept = 0;;) {
            conversation = client.connect(ddeServerName.toStdString(), ddeTopic.toStdString());
            if (conversation || slept >= connectTimeout)
                break;
            QThread::msleep(static_cast<unsigned long>(connectRetryInterval));
            slept += connectRetryInterval;
        }
        if (!conversation) {
            appendError(errors, QStringLiteral("Could not connect to DDE server. error = %1").arg(client.lastError()));
        } else {
            // Set before sending: from here on it can't be ruled out that the reader acted on the
            // command, even if execute() fails.
            conversationMade = true;
            const std::u16string text = command.toStdU16String();
            // Two bytes for each UTF-16 unit plus one must fit the frame limit: a command of 100
            // units counts as 201.
            if (text.size() * 2 + 1 > Platform::Dde::maxFrameBytes) {
                appendError(errors, QStringLiteral("ADOBE READER: Command failed."));
            } else if (conversation->execute(text, callTimeout * 1000)) {
                done = true;
            } else {
                appendError(errors, QStringLiteral("ADOBE READER: DdeClientTransaction failed. error = %1")
                                        .arg(conversation->lastError()));
            }
            conversation->disconnect();
        }
    }

    // The command ends with AppExit, so the reader is expected to quit by itself and gets time to
    // finish its work first. Killing it late does not undo the success.
    if (done) {
        if (!reader.waitForFinished(quitTimeout * 1000)) {
            reader.kill();
            reader.waitForFinished();
            appendError(errors, QStringLiteral("Adobe Reader was unresponsible for 30 seconds and killed"));
        }
        trace("Tessarin::ExecDDECommand done\n");
        return true;
    }
    // Without an accepted command nothing tells the reader to quit, so it is ended here.
    reader.kill();
    reader.waitForFinished();
    appendError(errors, QStringLiteral("cannot initialize Adobe %1").arg(adobeExecutable));
    return false;
}

// Tries the current name, then the INI name if the current one came from the per-user settings,
// then detection. It moves on only while no conversation was made.
bool Tessarin::printWithFallbacks(const QString& command, QStringList* errors)
{
    if (DDEPrint(command, errors))
        return true;
    // A reader that got the command and refused it or did not answer is not asked again:
    // another service name would only print a second copy.
    if (conversationMade)
        return false;
    if (nameFromAppSettings) {
        QSettings ini(iniPath, QSettings::IniFormat);
        ddeServerName = ini.value(nameKey, defaultServerName).toString();
        trace("Tessarin::printFile retry with %s\n", qPrintable(ddeServerName));
        if (DDEPrint(command, errors)) {
            // If the INI says "auto", ddeServerName holds the detected name by now, so that is
            // what gets stored.
            storeServerName(ddeServerName);
            return true;
        }
        if (conversationMade)
            return false;
    }
    // Stays "auto" when detection fails, so a later print begins with detection.
    ddeServerName = QLatin1String(autoServerName);
    return DDEPrint(command, errors);
}

// Called before canPrint(), so a refused name starts no program. An empty printer name passes,
// which printFile() relies on.
bool Tessarin::acceptable(const QString& file, const QString& printer, QStringList* errors)
{
    const QFileInfo info(file);
    if (!info.isAbsolute() || !info.isFile()) {
        appendError(errors,
                    QStringLiteral("Refused to print %1: not an existing file given by its absolute path.").arg(file));
        return false;
    }
    if (!fitsInCommand(file) || !fitsInCommand(printer)) {
        appendError(errors, QStringLiteral("Refused to print: the file or printer name holds a quote, a bracket or "
                                           "a control character."));
        return false;
    }
    return true;
}

// Looks for the reader anew on each print. For /tmp/a.pdf the command is
// [FilePrintSilent("/tmp/a.pdf")][AppExit()].
bool Tessarin::printFile(QString file, QStringList* errors)
{
    trace("Tessarin::printFile enter %s\n", forTrace(file).constData());
    if (!acceptable(file, QString(), errors) || !canPrint(errors))
        return false;
    return printWithFallbacks(QStringLiteral("[FilePrintSilent(\"%1\")][AppExit()]").arg(file), errors);
}

bool Tessarin::printFileTo(QString file, QString printer, QStringList* errors)
{
    trace("Tessarin::printFileTo enter %s %s\n", forTrace(file).constData(), forTrace(printer).constData());
    if (!acceptable(file, printer, errors) || !canPrint(errors))
        return false;

    // The printer: a CUPS destination of exactly that name.
    const ToolRun destinations = runTool(QStringLiteral("lpstat"), {QStringLiteral("-e")}, lpstatTimeoutMs);
    if (!destinations.ran || destinations.exitCode != 0) {
        appendError(errors, QStringLiteral("OpenPrinter call failed for (%1) with error code (%2) and error (%3)")
                                .arg(printer)
                                .arg(destinations.exitCode)
                                .arg(destinations.err));
        return false;
    }
    // Compares whole lines, case included: "Office" does not match "Office2" or "office".
    if (!destinations.out.split('\n').contains(printer)) {
        appendError(errors, QStringLiteral("OpenPrinter call failed for (%1) with error code (%2) and error (%3)")
                                .arg(printer)
                                .arg(printerNotFound)
                                .arg(QString::fromLocal8Bit(std::strerror(printerNotFound))));
        return false;
    }
    // Its driver (make and model) and port (device URI).
    const ToolRun device = runTool(QStringLiteral("lpstat"), {QStringLiteral("-v"), printer}, lpstatTimeoutMs);
    // From "device for Office: usb:/dev/usb/lp0" the port becomes "usb:/dev/usb/lp0". Output
    // worded otherwise leaves port empty, and the print is refused below.
    const QString prefix = QStringLiteral("device for %1: ").arg(printer);
    QString port;
    for (const QString& line : device.out.split('\n')) {
        if (line.startsWith(prefix))
            port = line.mid(prefix.size()).trimmed();
    }
    if (!device.ran || device.exitCode != 0 || port.isEmpty()) {
        appendError(errors, QStringLiteral("GetPrinter call failed for (%1) with error code (%2) and error (%3)")
                                .arg(printer)
                                .arg(device.exitCode)
                                .arg(device.err));
        return false;
    }
    const QString driver = QPrinterInfo::printerInfo(printer).makeAndModel();
    // These two come from the print system, not the caller, but stand between quotes in the
    // command as well, so the same rule holds. An empty driver passes and becomes an empty
    // argument.
    if (!fitsInCommand(driver) || !fitsInCommand(port)) {
        appendError(errors, QStringLiteral("Refused to print: the printer's driver or port name holds a quote, a "
                                           "bracket or a control character."));
        return false;
    }
    trace("Tessarin::printFileTo driver=%s port=%s\n", forTrace(driver).constData(), forTrace(port).constData());
    // All four texts are filled in by one arg() call, so a "%2" within a file name stays as it is
    // instead of being replaced by the printer.
    return printWithFallbacks(
        QStringLiteral("[FilePrintTo(\"%1\", \"%2\", \"%3\", \"%4\")][AppExit()]").arg(file, printer, driver, port),
        errors);
}
