"""The result table: one line per measured work, each figure as min-median-max over the
repetitions, the ratio of nettest to the peer named in the goal, taken pair by pair, and
whether the goal is met (judged on the medians)."""
from common import spread

COLUMNS = ("work", "nettest", "nc", "socat", "reference", "nettest / peer", "goal", "")


class Row:
    """One line of the table; cells that do not apply stay "-"."""

    def __init__(self, work, nettest="-", nc="-", socat="-", reference="-", ratio="-", goal="-", verdict=""):
        self.cells = (work, nettest, nc, socat, reference, ratio, goal, verdict)


def triple(values, form, unit=""):
    """min-median-max of values, each written with form, then the unit; one value alone when
    all are equal."""
    if not values:
        return "-"
    low, mid, high = spread(values)
    if low == high:
        return form(mid) + unit
    return "-".join(form(v) for v in (low, mid, high)) + unit


def cell(values, form, prefix="", unit=""):
    """The figures of one tool: min-median-max of those measured, "ERR" where any failed."""
    good = [v for v in values if v is not None]
    if not good:
        return "ERR"
    text = prefix + triple(good, form, unit)
    return text + " (ERR)" if len(good) < len(values) else text


def ratio(values, peer):
    """min-median-max of the ratios to a peer, named after it."""
    return triple(values, lambda v: "%.2f" % v if v >= 0.1 else "%.3f" % v, "x ") + peer if values else "-"


def mbps(value):
    return "{:,.0f}".format(value) if value >= 10 else "%.1f" % value


def percent(value):
    """A share in percent, without the sign (the cells add it once)."""
    return "%.2f" % value


def rate(value):
    """A datagram rate: 20000 is written 20k."""
    return ("%gk" % (value / 1000.0)) if value >= 1000 else "%d" % value


def megabytes(value):
    return "%.1f" % value


def cpu(value):
    return "%.3f" % value


def verdict(met):
    return "met" if met else "NOT MET"


def render(rows):
    """The rows as a Markdown table with a header."""
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for row in rows:
        lines.append("| " + " | ".join(row.cells) + " |")
    return "\n".join(lines)
