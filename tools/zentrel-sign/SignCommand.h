#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

#include "SignExitCode.h"

struct SignMode;

// The command line of zentrel-sign and the run of its one request, shared by the programs
// zentrel-sign chooses between: zentrel-sign-headless where no dialog could reach anyone,
// zentrel-sign-xml, the same for the XML requests alone, and zentrel-sign-desktop, the same
// command with the desktop dialogs, where one could.
class SignCommand {
public:
    using ExitCode = SignExit::Code;
    static constexpr ExitCode Succeeded = SignExit::Succeeded;
    static constexpr ExitCode Failed = SignExit::Failed;
    static constexpr ExitCode UsageError = SignExit::UsageError;
    static constexpr int RunRequest = -1;

    // A command that runs one of modes (the program's table; it outlives the command).
    explicit SignCommand(const std::vector<SignMode>& modes);

    // Reads the command line (the program's name first). RunRequest when a request is to run;
    // otherwise the exit status, the usage or the error printed.
    int parse(const QStringList& arguments);

    // The mode named on the command line (after parse answered RunRequest).
    const SignMode& mode() const { return *mode_; }

    // Runs the request of body on a thread of its own while the application's thread serves
    // its dialogs, then writes the reply to standard output. Returns the exit status. The
    // application exists; the dialogs that answer the request are registered.
    int run(const QByteArray& body);

    // The same per-user settings, data folder and message catalogue as the service.
    static void setIdentity();

    // Without any display, dialogs cannot be shown: the offscreen platform lets the tool run
    // anyway, and every dialog question is then answered as cancelled.
    static void chooseHeadlessPlatform();

    // Botan locks its pool for secrets (512 KiB by default) page by page, each page with guard
    // pages, at the first secret and unlocks it at exit: a cost a long-running service pays
    // once, but one that dominates a single request. One request holds a few keys at most: a
    // pool of 64 KiB keeps them locked. An explicit BOTAN_MLOCK_POOL_SIZE is kept.
    static void sizeSecretPool();

    static QByteArray readStandardInput();

    // What the programs without dialogs do first, before any application exists: the
    // offscreen platform, the secret pool, the quiet configuration log, the identity.
    static void prepareHeadless();
    // The command line as given (no application yet to read it; the arguments this program
    // takes are plain ASCII).
    static QStringList arguments(int argc, char* argv[]);

private:
    const std::vector<SignMode>& modes_;
    const SignMode* mode_ = nullptr;
    bool chooses_ = false;
    int choice_ = -1;
};
