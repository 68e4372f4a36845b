/*
 * Builds a request text, feeds it to the parser, lets the handler answer into a memory buffer and
 * splits that output into status, headers and body. No socket is involved. feed and parse also
 * work alone, so a test can stop a request partway or read a reply it obtained otherwise.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QMap>

#include "httpserver/HttpRequest.h"
#include "httpserver/HttpRequestHandler.h"
#include "httpserver/HttpResponse.h"

// Runs one raw HTTP request through a handler in-process and parses what it wrote.
struct HttpExchange {
    int status = 0;
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;

    static HttpExchange run(HttpRequestHandler& handler, const QByteArray& method, const QByteArray& path,
                            const QList<QPair<QByteArray, QByteArray>>& headers = {},
                            const QByteArray& body = QByteArray())
    {
        QByteArray raw = method + " " + path + " HTTP/1.1\r\n";
        bool hasHost = false;
        for (const auto& h : headers) {
            raw += h.first + ": " + h.second + "\r\n";
            hasHost = hasHost || h.first.toLower() == "host";
        }
        // The default is added only when the caller names no Host, so a test can send a foreign or
        // a repeated one unchanged.
        if (!hasHost)
            raw += "Host: 127.0.0.1:8080\r\n";
        if (!body.isEmpty())
            raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        raw += "\r\n" + body;

        HttpRequest request{HttpRequest::Limits()};
        feed(request, raw);

        QBuffer out;
        out.open(QIODevice::WriteOnly);
        {
            HttpResponse response(&out);
            handler.service(request, response);
            // A handler that left its response open gets it ended here, so the output is complete
            // before it is parsed.
            if (!response.lastPartSent())
                response.write(QByteArray(), true);
        }
        return parse(out.data());
    }

    // Feeds raw to request until its state reaches `until` (complete or aborted by default)
    // or the bytes are used up.
    static void feed(HttpRequest& request, const QByteArray& raw, int until = HttpRequest::Complete)
    {
        QBuffer in;
        in.setData(raw);
        in.open(QIODevice::ReadOnly);
        // The comparison relies on the numeric order of the states: one at or beyond `until` ends
        // the loop.
        while (in.bytesAvailable() > 0 && request.getStatus() < until)
            request.feed(&in);
    }

    static HttpExchange parse(const QByteArray& data)
    {
        HttpExchange e;
        const int end = data.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = data.left(end).split('\n');
        e.statusLine = lines.value(0).trimmed();
        // Without a second word in the status line the status is 0.
        e.status = e.statusLine.split(' ').value(1).toInt();
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // A repeated header keeps its last value only.
            if (colon > 0)
                e.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        QByteArray rest = data.mid(end + 4);
        if (e.headers.value("transfer-encoding") == "chunked") {
            QByteArray decoded;
            // For "5\r\nhello\r\n0\r\n\r\n" lineEnd is 1 and size 5: "hello" is taken from offset
            // 3, and the rest starts at offset 10 with the final chunk of size 0.
            while (!rest.isEmpty()) {
                const int lineEnd = rest.indexOf("\r\n");
                const int size = rest.left(lineEnd).toInt(nullptr, 16);
                if (size == 0)
                    break;
                decoded += rest.mid(lineEnd + 2, size);
                rest = rest.mid(lineEnd + 2 + size + 2);
            }
            rest = decoded;
        }
        e.body = rest;
        return e;
    }
};
