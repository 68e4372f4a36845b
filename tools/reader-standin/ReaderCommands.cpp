/*
 * Splits text such as [Open("a.pdf")][Print("a.pdf", "tray")] into command names and argument
 * lists, accepting it only when commands fill it from start to end.
 */
#include "ReaderCommands.h"

#include <QRegularExpression>

bool parseReaderCommands(const QString& text, std::vector<ReaderCommand>& commands)
{
    // \G ties each match to the current position, so stray text between commands fails instead of
    // being skipped.
    static const QRegularExpression command(QStringLiteral("\\G\\[([A-Za-z]+)\\(((?:\"[^\"]*\"(?:, *)?)*)\\)\\]"));
    static const QRegularExpression argument(QStringLiteral("\"([^\"]*)\""));
    commands.clear();
    int at = 0;
    while (at < text.size()) {
        const QRegularExpressionMatch match = command.match(text, at);
        if (!match.hasMatch())
            return false;
        ReaderCommand parsed;
        parsed.name = match.captured(1);
        auto arguments = argument.globalMatch(match.captured(2));
        while (arguments.hasNext())
            parsed.arguments << arguments.next().captured(1);
        commands.push_back(parsed);
        at = match.capturedEnd();
    }
    // Empty text never enters the loop and gives false.
    return !commands.empty();
}
