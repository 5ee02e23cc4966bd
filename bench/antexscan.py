"""The satellite entries of an ANTEX file as the day scripts take them: each
entry's type, PRN, SVN, COSPAR id and validity, read whole; a VALID FROM or
VALID UNTIL that does not read as a date is a RinexError naming the file and
the line, never a traceback."""
import datetime
import re

from rinexepochs import RinexError


def _epoch(shown, at, line, label):
    v = line[:43].split()
    try:
        return datetime.datetime(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]), int(float(v[5])))
    except (ValueError, IndexError, OverflowError):
        raise RinexError("%s: line %d: %s does not read as a date (year, month, day, hour, minute, second): %r"
                         % (shown, at, label, line[:60].rstrip()))


def entries(path, shown=None):
    """Every entry of the file with its "type", "prn" (columns 21-23), "svn",
    "cospar", "line" (of its TYPE / SERIAL NO) and, when given, "from" and
    "until" (datetime)."""
    shown = shown or path
    found, cur = [], None
    header, begun, at = False, None, 0
    with open(path, errors="replace") as f:
        for at, line in enumerate(f, 1):
            lab = line[60:].strip()
            if lab == "END OF HEADER":
                header = True
            if lab == "START OF ANTENNA":
                begun = at
            elif lab == "END OF ANTENNA":
                begun = None
            if lab == "START OF ANTENNA":
                cur = {}
            elif lab == "TYPE / SERIAL NO" and cur is not None:
                if re.search(r"[\x00-\x08\x0b-\x1f]", line.rstrip("\r\n")):
                    raise RinexError("%s: line %d: a control character in the antenna's type line" % (shown, at))
                cur.update(type=line[:20].strip(), prn=line[20:23], svn=line[40:44].strip(),
                           cospar=line[50:60].strip(), line=at)
                # a satellite's SVN and COSPAR id go into the satellite table
                # as they stand: one that does not read is this line's fault
                if re.match(r"[A-Z]\d\d$", cur["prn"]) and (
                        (cur["svn"] and not re.match(r"[A-Z]\d{3}$", cur["svn"])) or
                        (cur["cospar"] and not re.match(r"\d{4}-\d{3}[A-Z]{0,3}$", cur["cospar"]))):
                    raise RinexError("%s: line %d: the satellite's SVN %r or COSPAR id %r does not read (a letter and "
                                     "three digits; year-number and letters)" % (shown, at, cur["svn"], cur["cospar"]))
            elif lab in ("VALID FROM", "VALID UNTIL") and cur is not None:
                cur["from" if lab == "VALID FROM" else "until"] = _epoch(shown, at, line, lab)
            elif lab == "END OF ANTENNA" and cur:
                found.append(cur)
                cur = None
    # a file cut in its header or inside an entry: its satellites would be
    # left out in silence (and the run refused for an object table without any)
    if not header:
        raise RinexError("%s: line %d: the file ends before its END OF HEADER: cut?" % (shown, at))
    if begun is not None:
        raise RinexError("%s: line %d: the file ends inside the antenna entry of line %d, before its END OF ANTENNA: "
                         "cut?" % (shown, at, begun))
    return found


def satellites(path, shown=None, systems="GRECJ"):
    """The entries of satellites of the given systems (a letter and a number
    in the PRN field)."""
    return [e for e in entries(path, shown)
            if e.get("prn", "   ")[0] in systems and e["prn"][1:].strip().isdigit()]
