#!/usr/bin/env python3
"""Makes a program's manual page from its usage text, so that the page says what the program does.

    usage-to-man.py TEMPLATE VERSION OUTPUT.gz [--status N] [--stderr] -- PROGRAM ARGUMENTS...

Runs PROGRAM ARGUMENTS (its usage text on standard output, or on standard error with --stderr,
from its "Usage:" line on; exit status N, 0 unless given) and fills TEMPLATE: @VERSION@, @SYNOPSIS@ (the "Usage:" lines)
and @DESCRIPTION@ (the rest: paragraphs, "  TERM  text" rows as tagged paragraphs, short lines
ending in ":" as subsection titles). Writes the page compressed as Debian wants it: gzip at the
highest level, without name or time stamp.
"""
import gzip
import re
import subprocess
import sys


def escape(text, options):
    """Text as roff reads it literally; dashes of options as minus signs (options=True: all)."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"-" if options else r"(?<![\w-])-|(?<=-)-", r"\\-", text)
    return "\\&" + text if text[:1] in (".", "'") else text


def synopsis(lines):
    """The "Usage:" line and the lines under its program name; returns the roff and the rest."""
    first = re.match(r"(?i)(usage:\s*)(\S.*)", lines[0])
    if not first:
        raise SystemExit("usage-to-man: the usage text does not start with 'Usage:': " + lines[0])
    column = len(first.group(1))
    forms = [first.group(2)]
    rest = lines[1:]
    while rest and re.match(r" {%d}\S" % column, rest[0]):
        forms.append(rest.pop(0).strip())
    roff = [".SH SYNOPSIS", ".nf"]
    for form in forms:
        name, _, arguments = form.partition(" ")
        roff.append("\\fB%s\\fR %s" % (escape(name, True), escape(arguments, True)) if arguments else
                    "\\fB%s\\fR" % escape(name, True))
    roff.append(".fi")
    return roff, rest


def description(lines):
    roff = []
    state = None  # "text" in a paragraph, "row" in a tagged paragraph, None after a blank line
    for line in lines:
        stripped = line.strip()
        indent = len(line) - len(line.lstrip(" "))
        if not stripped:
            state = None
        elif indent == 0 and stripped.endswith(":") and len(stripped.split()) <= 3:
            roff.append(".SS " + escape(stripped[:-1], False))
            state = None
        elif indent == 2:
            # The term ends at two spaces; in a list whose term filled its column, at the first.
            term, text = re.split(r" {2,}", stripped, maxsplit=1) if "  " in stripped else \
                (stripped.split(" ", 1) + [""])[:2]
            roff += [".TP", "\\fB%s\\fR" % escape(term, True)]
            if text:
                roff.append(escape(text, False))
            state = "row"
        elif indent > 2 and state == "row":
            roff.append(escape(stripped, False))
        else:
            if state != "text":
                roff.append(".PP")
            roff.append(escape(stripped, False))
            state = "text"
    while roff and roff[0] == ".PP":
        roff.pop(0)
    return roff


def main(argv):
    if "--" not in argv:
        raise SystemExit(__doc__)
    split = argv.index("--")
    options, command = argv[1:split], argv[split + 1:]
    template, version, output = options[:3]
    status = int(options[options.index("--status") + 1]) if "--status" in options else 0
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    usage = (run.stderr if "--stderr" in options else run.stdout).decode()
    if run.returncode != status or not usage.strip():
        sys.stderr.write(run.stderr.decode())
        raise SystemExit("usage-to-man: %s ended with %d, no usage text" % (" ".join(command), run.returncode))

    lines = usage.rstrip("\n").split("\n")
    # Standard error may start with what a library says on its start (Qt's notes on the runtime
    # folder); the usage starts at its first "Usage:".
    while len(lines) > 1 and not re.match(r"(?i)usage:", lines[0]):
        lines.pop(0)
    head, rest = synopsis(lines)
    with open(template, encoding="utf-8") as f:
        page = f.read()
    page = page.replace("@VERSION@", version)
    page = page.replace("@SYNOPSIS@", "\n".join(head))
    page = page.replace("@DESCRIPTION@", "\n".join(description(rest)))
    if "@" in re.sub(r"[\w.+-]+@[\w.-]+", "", page):
        raise SystemExit("usage-to-man: %s names a field this script does not fill" % template)
    with open(output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as packed:
            packed.write(page.encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv)
