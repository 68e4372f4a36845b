"""The time stamps of the service's log lines, for the benchmark scripts."""
import datetime
import re
import sys

# Either of the two forms the log writes.
STAMP = re.compile(r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})|"
                   r"(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d)\.(\d{3})")


def logged_at(line):
    """The line's time stamp in seconds since the epoch; ends the script when it has none."""
    m = STAMP.search(line)
    if not m:
        sys.exit("bench: no time stamp in the log line: " + line)
    g = m.groups()
    y, mo, d, h, mi, s, ms = (g[0:7] if g[0] else (g[9], g[8], g[7]) + g[10:14])
    return datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s), int(ms) * 1000).timestamp()
