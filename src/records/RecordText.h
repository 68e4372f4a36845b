#pragma once

#include <QString>

struct Configuration;
struct PdfConfiguration;
struct PrintPdfConfiguration;

// The records of a request as text, one "name value" line per field in declaration order,
// nested records and vector elements named by path ("buttons[0].rectangle.x"). For people
// reading what a request was read into, and for tests that state a whole outcome at once.
namespace RecordText {

QString describe(const Configuration& configuration);
QString describe(const PdfConfiguration& configuration);
QString describe(const PrintPdfConfiguration& configuration);

}  // namespace RecordText
