/*
 * Turns the records of a request into text, one name and one value per line. Each describe() fills
 * a Lines collector of its own through overloaded add() calls, and text() joins the result at the
 * end. The type of a member picks the overload: composite types extend the name with a dotted or
 * indexed path and call add() again until a plain value is reached. The output order is simply the
 * order of the add() calls, and no state outlives a describe() call.
 */
#include "records/RecordText.h"

#include <QStringList>

#include "records/Configuration.h"
#include "records/PdfConfiguration.h"
#include "records/PrintPdfConfiguration.h"

namespace RecordText {

namespace {

class Lines {
public:
    // The other overloads end up here, so the line format is decided in one place. An empty value
    // still gives a line: the name followed by a space.
    void add(const QString& name, const QString& value) { lines << name + QLatin1Char(' ') + value; }
    void add(const QString& name, const std::string& value) { add(name, QString::fromStdString(value)); }
    // The length is passed explicitly, so the bytes need no terminating zero; the size has to fit
    // an int.
    void add(const QString& name, const PictureText& value)
    {
        add(name, QString::fromUtf8(value.data(), int(value.size())));
    }
    // QString::number() keeps six significant digits for a double: 0.5 prints as "0.5", but
    // 1234567.0 prints as "1.23457e+06".
    void add(const QString& name, double value) { add(name, QString::number(value)); }
    void add(const QString& name, std::int32_t value) { add(name, QString::number(value)); }
    void add(const QString& name, std::uint32_t value) { add(name, QString::number(value)); }

    // The caller's path is the prefix: "signatures[0].rectangle" with x at 10 gives the line
    // "signatures[0].rectangle.x 10".
    void add(const QString& name, const Rectangle& r)
    {
        add(name + ".x", r.x);
        add(name + ".y", r.y);
        add(name + ".w", r.w);
        add(name + ".h", r.h);
    }

    void add(const QString& name, const Image& image)
    {
        add(name + ".filepath", image.filepath);
        add(name + ".image", image.image);
        add(name + ".format", image.format);
        add(name + ".width", image.width);
        add(name + ".height", image.height);
        add(name + ".posX", image.posX);
        add(name + ".posY", image.posY);
        add(name + ".scaleX", image.scaleX);
        add(name + ".scaleY", image.scaleY);
    }

    void add(const QString& name, const Button& button)
    {
        add(name + ".action", button.action);
        add(name + ".position", button.position);
        add(name + ".label", button.label);
        add(name + ".rectangle", button.rectangle);
        add(name + ".image", button.image);
    }

    void add(const QString& name, const Label& label)
    {
        add(name + ".text", label.text);
        add(name + ".rectangle", label.rectangle);
        add(name + ".position", label.position);
        add(name + ".fontSize", label.fontSize);
        add(name + ".fontFace", label.fontFace);
        add(name + ".fontStyle", label.fontStyle);
        add(name + ".color", label.color);
    }

    // documentIndex is not printed: the viewer sets it, so it says nothing about what was read
    // from the request.
    void add(const QString& name, const SignatureEntry& entry)
    {
        add(name + ".id", entry.id);
        add(name + ".page", entry.page);
        add(name + ".rectangle", entry.rectangle);
        add(name + ".image", entry.image);
        add(name + ".status", entry.status);
    }

    void add(const QString& name, const FieldEntry& entry)
    {
        add(name + ".id", entry.id);
        add(name + ".page", entry.page);
        add(name + ".rectangle", entry.rectangle);
        add(name + ".type", entry.type);
        add(name + ".status", entry.status);
        add(name + ".value", entry.value);
    }

    void add(const QString& name, const DocumentEntry& entry)
    {
        add(name + ".pdfDocument", entry.pdfDocument);
        add(name + ".pdfDocumentTitle", entry.pdfDocumentTitle);
        add(name + ".pdfPages", entry.pdfPages);
        add(name + ".signatures", entry.signatures);
        add(name + ".fields", entry.fields);
    }

    // Indexes count from zero and paths nest, as in "documents[0].signatures[1].id". An empty
    // vector adds no line, so it can't be told from the output that the list was there but empty.
    template <typename T>
    void add(const QString& name, const std::vector<T>& elements)
    {
        for (std::size_t i = 0; i < elements.size(); ++i)
            add(QStringLiteral("%1[%2]").arg(name).arg(i), elements[i]);
    }

    // The top-level record has no name of its own, so its fields carry no prefix. The names are
    // written out by hand: a field added to the record shows up only once a line is added here, at
    // its place in the declaration order.
    void add(const Configuration& c)
    {
        add("signingType", c.signingType);
        add("signTimeout", c.signTimeout);
        add("backgroundImage", c.backgroundImage);
        add("postSignImage", c.postSignImage);
        add("renderWndBackgroundImage", c.renderWndBackgroundImage);
        add("postSignTimeout", c.postSignTimeout);
        add("idleImage", c.idleImage);
        add("buttons", c.buttons);
        add("textFields", c.textFields);
        add("signingArea", c.signingArea);
        add("renderArea", c.renderArea);
        add("penWidth", c.penWidth);
        add("penColor", c.penColor);
        // A colour with alpha reads best as the bits it holds.
        add("backgroundColor", std::uint32_t(c.backgroundColor));
        add("signatureSize", c.signatureSize);
        add("lang", c.lang);
        // The codes share one line instead of getting one each: 3 and 5 give "options 3 5".
        // Without codes the line is still there, with an empty value.
        QStringList codes;
        for (std::int32_t code : c.options)
            codes << QString::number(code);
        add("options", codes.join(QLatin1Char(' ')));
        add("windowTitle", c.windowTitle);
        add("debugComment", c.debugComment);
        add("viewerWindowWidth", c.viewerWindowWidth);
        add("viewerWindowX", c.viewerWindowX);
        add("viewerWindowY", c.viewerWindowY);
        add("zts_animation_duration", c.zts_animation_duration);
        add("zts_min_zoom", c.zts_min_zoom);
        add("min_zoom", c.min_zoom);
        add("max_zoom", c.max_zoom);
        add("hl_pen_width", c.hl_pen_width);
        add("sigrect_color", c.sigrect_color);
        add("sigrect_width", c.sigrect_width);
    }

    // join() puts newlines only between lines, so one more is added to end the last line as well.
    QString text() const { return lines.join(QLatin1Char('\n')) + QLatin1Char('\n'); }

private:
    QStringList lines;
};

}  // namespace

QString describe(const Configuration& configuration)
{
    Lines out;
    out.add(configuration);
    return out.text();
}

// The base fields come first. They go into the same collector rather than through the other
// describe(), so the text is one run of lines with one newline at the end.
QString describe(const PdfConfiguration& configuration)
{
    Lines out;
    out.add(static_cast<const Configuration&>(configuration));
    out.add("pdfDocument", configuration.pdfDocument);
    out.add("pdfPages", configuration.pdfPages);
    out.add("signatures", configuration.signatures);
    out.add("documents", configuration.documents);
    return out.text();
}

// The name is UTF-16, for which Lines has no overload, so it is converted first. The Base64
// document is printed whole, which can make the text very long.
QString describe(const PrintPdfConfiguration& configuration)
{
    Lines out;
    out.add("pdfDocument", configuration.pdfDocument);
    out.add("pdfDocumentName", QString::fromStdU16String(configuration.pdfDocumentName));
    out.add("fileType", configuration.fileType);
    out.add("printerName", configuration.printerName);
    return out.text();
}

}  // namespace RecordText
