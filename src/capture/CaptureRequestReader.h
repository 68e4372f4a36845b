#pragma once

#include <QJsonObject>
#include <QString>
#include <vector>

#include "signpad/PictureBudget.h"

class LongJsonTexts;
class QByteArray;
class QSettings;
struct Button;
struct CaptureResult;
struct Configuration;
struct DocumentEntry;
struct FieldEntry;
struct Image;
struct Label;
struct PdfConfiguration;
struct PrintPdfConfiguration;
struct Rectangle;
struct SignatureEntry;

// Reads the JSON bodies of capture ("/captureSignature"), view-and-sign ("/viewAndSign") and
// print ("/printPDF", "/printPDFTo") requests into their records. The bodies come from web
// pages: values are taken by their JSON type only (a number in a string is no number), keys
// are visited in ascending name order and the first failure ends the reading.
//
// Every reader has the form (object, record, result) → int: 1 when read; otherwise -1, with
// the result's error set to -1 and its errorMessage to the catalogue text (in the calling
// thread's language) naming the key or value. A record that failed stays partly filled.
// Images with a picture are written to the cache folder while they are read (Image).
//
// The readers of a capture request run one at a time (under the service lock): the
// Configuration reader switches the group of the shared settings object.
class CaptureRequestReader {
public:
    // settings: the controller's settings object on the INI file, whose group "lectorn"
    // gives the viewer values of every Configuration read.
    explicit CaptureRequestReader(QSettings& settings);

    // The body as a JSON document: its object (empty for another document), or -1 with the
    // JSON parser's error text. The object holds markers for the body's long texts: the readers
    // below give back their texts while the body's LongJsonTexts are in scope on their thread.
    static int readBody(const LongJsonTexts& body, QJsonObject& object, CaptureResult& result);
    // The same, the object holding the texts themselves (no markers).
    static int readBody(const QByteArray& body, QJsonObject& object, CaptureResult& result);

    int parseConfiguration(const QJsonObject& object, Configuration& configuration, CaptureResult& result);
    // A body without anything to show (no "pdfDocument", no document in "documents", no page
    // picture in "pdfPages") fails after its keys were read.
    int parsePdfConfiguration(const QJsonObject& object, PdfConfiguration& configuration, CaptureResult& result);
    // Its failure texts never reach a reply: the print request answers with its own.
    static int parsePrintPdfConfiguration(const QJsonObject& object, PrintPdfConfiguration& configuration,
                                          CaptureResult& result);

    static int parseImage(const QJsonObject& object, Image& image, CaptureResult& result);
    static int parseRectangle(const QJsonObject& object, Rectangle& rectangle, CaptureResult& result);
    // On success both also set the result to 1 with an empty message.
    static int parseButton(const QJsonObject& object, Button& button, CaptureResult& result);
    static int parseLabel(const QJsonObject& object, Label& label, CaptureResult& result);
    // Entries ignore keys they do not know, and array keys whose value is no array.
    static int parseDocumentEntry(const QJsonObject& object, DocumentEntry& entry, CaptureResult& result);
    static int parseSignatureEntry(const QJsonObject& object, SignatureEntry& entry, CaptureResult& result);
    static int parseFieldEntry(const QJsonObject& object, FieldEntry& entry, CaptureResult& result);

    // An image with both picture text and format, or with a path, gets its file in the cache
    // folder; 1.
    static int prepareImageFile(Image& image, CaptureResult& result);
    // Writes the picture of an image with both picture text and format (Image::writeFile);
    // on failure the result holds that code and "Error while preparing image " + the path.
    static int writeImageFile(Image& image, CaptureResult& result);

private:
    // A body whose arrays hold more entries than "maxRequestEntries" allows, all arrays
    // together, fails before any record is built.
    int checkEntries(const QJsonObject& object, CaptureResult& result);
    void readIniDefaults(Configuration& configuration);
    // Writes the backgrounds' and buttons' pictures; -1 with the budget named when the request's
    // pictures took more than their budget.
    int writePictures(Configuration& configuration, CaptureResult& result);
    int failOnBudget(const std::vector<Image*>& images, const std::vector<int>& codes, CaptureResult& result);
    // The budget in scope on this thread, or the reader's own: one for all pictures it reads.
    TORVEX::SignPad::PictureBudget& requestBudget();

    QSettings& settings;
    TORVEX::SignPad::PictureBudget budget;
};
