#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// One command of an execute text such as `[FilePrintTo("a.pdf", "P", "D", "port")][AppExit()]`:
// its name and its quoted arguments.
struct ReaderCommand {
    QString name;
    QStringList arguments;
};

// Splits an execute text into its commands; false when the text is not a sequence of
// `[Name(...)]` with quoted, comma-separated arguments.
bool parseReaderCommands(const QString& text, std::vector<ReaderCommand>& commands);
