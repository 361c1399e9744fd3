"""The result table: one line per measured work, each figure as min-median-max over the
repetitions, the ratio of nettest to the peer named in the goal, taken pair by pair, and
whether the goal is met (judged on the medians). With a baseline, every nettest figure has a
"before" beside it, measured by the second binary in the same repetitions, and the ratio
after / before, also taken pair by pair."""
from common import ratios, spread

COLUMNS = ("work", "nettest", "before", "after / before", "nc", "socat", "reference", "nettest / peer", "goal", "")
# The columns that only a run with a baseline fills.
BEFORE_COLUMNS = (2, 3)


class Row:
    """One line of the table; cells that do not apply stay "-"."""

    def __init__(self, work, nettest="-", nc="-", socat="-", reference="-", ratio="-", goal="-", verdict="",
                 before="-", change="-"):
        self.cells = (work, nettest, before, change, nc, socat, reference, ratio, goal, verdict)

    def without_verdict(self):
        """The same row judging no goal (a tiny run's)."""
        copy = Row("")
        copy.cells = self.cells[:-1] + ("",)
        return copy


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


def change(figures):
    """The after / before cell: min-median-max of nettest's figure over the baseline's, pair by
    pair; "-" without a baseline. It is after / before whichever way is better: for CPU and
    memory below 1 means less."""
    if "before" not in figures:
        return "-"
    values = ratios(figures["nettest"], figures["before"])
    return triple(values, lambda v: "%.2f" % v if v >= 0.1 else "%.3f" % v, "x") if values else "-"


def before_cells(figures, form, prefix="", unit=""):
    """The before and after / before cells of a row, as Row's keyword arguments: none without a
    baseline, so that both stay "-"."""
    if "before" not in figures:
        return {}
    return dict(before=cell(figures["before"], form, prefix, unit), change=change(figures))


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


def render(rows, with_before):
    """The rows as a Markdown table with a header; the before columns only with a baseline."""
    keep = [i for i in range(len(COLUMNS)) if with_before or i not in BEFORE_COLUMNS]
    pick = lambda cells: [cells[i] for i in keep]
    lines = ["| " + " | ".join(pick(COLUMNS)) + " |", "|" + "---|" * len(keep)]
    for row in rows:
        lines.append("| " + " | ".join(pick(row.cells)) + " |")
    return "\n".join(lines)
