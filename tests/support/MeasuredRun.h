#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "TestEnv.h"

namespace TestEnv {

// What a run of zentrel-sign gave: its exit code, its reply (the JSON on its standard output),
// its standard output and error together, and its peak resident memory in KiB, with the
// processes it waited for.
struct MeasuredRun {
    int exitCode = -1;
    QJsonObject reply;
    QByteArray output;
    long peakKiB = 0;
};

// zentrel-sign in `mode` with body on its standard input and at most addressSpace bytes of
// address space (0: no limit), in workingDirectory (where it finds its settings) when one is
// given, measured by a python parent. Under the address sanitizer the
// memory it holds back from reuse to catch late accesses (256 MiB) would be measured as the
// program's: the run gets a small hold, so that the measure stays the program's.
inline MeasuredRun measuredSign(const QString& mode, const QByteArray& body, qint64 addressSpace = 0,
                                const QString& workingDirectory = QString())
{
    static const char* const script = R"(
import os, resource, subprocess, sys
limit = int(sys.argv[1])
def bounded():
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
env = dict(os.environ)
env['ASAN_OPTIONS'] = (env.get('ASAN_OPTIONS', '') + ':quarantine_size_mb=8').lstrip(':')
with open(sys.argv[2], 'rb') as body:
    run = subprocess.run(sys.argv[4:], stdin=body, stdout=subprocess.PIPE, preexec_fn=bounded, env=env,
                         cwd=sys.argv[3] or None)
sys.stdout.write('%d %d\n' % (run.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.stdout.flush()
sys.stdout.buffer.write(run.stdout)
)";
    const QString input = writeFile(root() + "/measured-body.json", body);
    MeasuredRun run;
    QByteArray out, err;
    if (TestEnv::run("/usr/bin/python3",
                     {"-c", script, QString::number(addressSpace), input, workingDirectory,
                      QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), mode},
                     &out, 120000, &err) != 0)
        return run;
    const int lineEnd = out.indexOf('\n');
    const QList<QByteArray> head = out.left(lineEnd).split(' ');
    if (head.size() != 2)
        return run;
    run.exitCode = head[0].toInt();
    run.peakKiB = head[1].toLong();
    run.output = out.mid(lineEnd + 1) + err;
    run.reply = QJsonDocument::fromJson(out.mid(lineEnd + 1)).object();
    return run;
}

}  // namespace TestEnv
