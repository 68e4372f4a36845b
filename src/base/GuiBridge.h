#pragma once

#include <functional>
#include <string>

struct ApiRequest;

// What library and request threads ask of the desktop GUI. The lower layers call these
// entry points from any thread; the GUI registers the dialogs behind them at start-up. While
// nothing is registered (a test, a tool without GUI, before start-up or after shutdown)
// every question is logged and answered as cancelled, so no library thread ever waits for a
// window nobody shows.

// Asks for a PIN with the prompt as the question. Returns 1 and the PIN (UTF-8) when one
// was entered, 0 when the question was cancelled or nobody can answer it (pin unchanged).
int guiEnterPin(std::string& pin, const std::string& prompt);

// Installs the answerer of guiEnterPin (the GUI's dialog, or a test's responder); an empty
// handler removes it.
using GuiEnterPinHandler = std::function<int(std::string& pin, const std::string& prompt)>;
void setGuiEnterPinHandler(GuiEnterPinHandler handler);

// Asks where to save a signed file: fileName is proposed, nameFilter (such as
// "PDF files (*.pdf)") offered. Returns guiSaveChosen with the chosen path (UTF-8) in
// fileName, or guiSaveCancelled with fileName unchanged.
constexpr int guiSaveChosen = 1;
constexpr int guiSaveCancelled = -103;  // the signing library's "save failed" code
int guiSaveFileAs(std::string& fileName, const std::string& nameFilter);

// Installs the answerer of guiSaveFileAs; an empty handler removes it.
using GuiSaveFileAsHandler = std::function<int(std::string& fileName, const std::string& nameFilter)>;
void setGuiSaveFileAsHandler(GuiSaveFileAsHandler handler);

// Lets the user choose the certificate to decrypt with (or to encrypt with) among those the
// signing library lists for the request. True when one was chosen: the request's
// certificate filters then hold just that certificate. False when none was chosen, for
// whatever reason (none listed, refused, nobody can answer).
bool guiChooseDecryptionCertificate(ApiRequest& request, bool forEncryption);

// Installs the answerer of guiChooseDecryptionCertificate; an empty handler removes it.
using GuiChooseCertificateHandler = std::function<bool(ApiRequest& request, bool forEncryption)>;
void setGuiChooseDecryptionCertificateHandler(GuiChooseCertificateHandler handler);
