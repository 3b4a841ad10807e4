"""The text report of one measured range and the table of ranges, with the
wording of ranges and p-values that the pictures and the document share."""

import math

# A wider range is reported by its quartiles rather than value by value.
MAX_LISTED_VALUES = 1000


def range_name(figures):
    return "%d..%d" % (figures["start"], figures["end"])


def p_text(p):
    if p is None:
        return "-"
    if p == 0:
        return "< 1e-300"
    return "%.2g" % p if p < 0.01 else "%.2f" % p


def p_is(p):
    """"p = 0.05", or "p < 1e-300" for a p-value too small for a double."""
    return "p " + p_text(p) if p == 0 else "p = " + p_text(p)


def report(history, failed, figures):
    """The text report of one measured range."""
    f = figures
    fair = "a fair source through the same ring: "
    out = ["range %s, %d numbers%s, history \"%s\"" %
           (range_name(f), f["drawn"], ", then a failed request" if failed else "", history)]
    if f["outside"]:
        out.append("%d numbers OUTSIDE the range" % f["outside"])
    out.append("")
    if f["width"] <= MAX_LISTED_VALUES:
        out.extend(count_lines(f))
    elif f["quartiles"]:
        out.append("quartiles %d, %d, %d (%s%d, %d, %d)" % (tuple(f["quartiles"]) + (fair,) +
                                                             tuple(f["fair_quartiles"])))
    out.append("")
    if f["p_value"] is not None:
        out.append("chi-square %.2f with %d degrees of freedom, p-value %s%s" %
                   (f["chi_square"], f["degrees"], p_text(f["p_value"]),
                    " (fewer than 5 expected per value: the p-value is rough)" if f["expected"] < 5 else ""))
    if f["attempts_mean"] is not None:
        largest = ", largest %d" % f["attempts_largest"] if f["attempts_largest"] is not None else ""
        out.append("attempts per number: mean %.2f%s (%s%.2f)" %
                   (f["attempts_mean"], largest, fair, f["fair_attempts"]))
    else:
        out.append("attempts per number: not visible (the history index starts below 6)")
    if f["seconds_per_number"] is not None:
        out.append("time per number: %.2f ms (first to last number)" % (f["seconds_per_number"] * 1e3))
    if f["correlation"] is not None:
        out.append("lag-1 serial correlation: %+.3f (%s%+.3f; chance alone stays within +-%.3f in 95%% of runs)" %
                   (f["correlation"], fair, f["fair_correlation"] or 0, 2 / math.sqrt(f["pairs"])))
    if f["pairs"]:
        out.append("equal to the number before: %d of %d, %.1f%% (%s%.1f%%)" %
                   (f["equal"], f["pairs"], 100 * f["equal"] / f["pairs"], fair, 100 * f["fair_equal"]))
    out.append("")
    out.extend(histogram_lines(f))
    return "\n".join(out)


def count_lines(f):
    out = ["counts per value (expected %.1f each):" % f["expected"]]
    line = ""
    for value, count in enumerate(f["counts"]):
        line += "%8d:%-7d" % (f["low"] + value, count)
        if value % 8 == 7 or value == f["width"] - 1:
            out.append(line.rstrip())
            line = ""
        else:
            line += " "
    return out


def histogram_lines(f):
    rows = min(f["width"], 40)
    row_counts = [0] * rows
    for value, count in enumerate(f["counts"]):
        row_counts[value * rows // f["width"]] += count
    tallest = max(1, max(row_counts))
    out = []
    for row in range(rows):
        first = f["low"] + (row * f["width"] + rows - 1) // rows
        last = f["low"] + ((row + 1) * f["width"] + rows - 1) // rows - 1
        label = "%d" % first if first == last else "%d-%d" % (first, last)
        out.append("%15s |%s %d" % (label, "#" * (row_counts[row] * 60 // tallest), row_counts[row]))
    return out


TABLE_HEAD = ("| range | numbers | chi-square (df) | p-value | attempts per number (mean, largest) "
              "| time per number | lag-1 correlation | equal to the one before "
              "| fair source: attempts per number | fair source: lag-1 correlation "
              "| fair source: equal to the one before |\n"
              "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")


def table_row(f):
    if f["attempts_mean"] is None:
        attempts = "-"
    else:
        attempts = "%.2f, %s" % (f["attempts_mean"], f["attempts_largest"] or "-")
    time_text = "%.1f ms" % (f["seconds_per_number"] * 1e3) if f["seconds_per_number"] else "-"
    correlation = "%+.3f" % f["correlation"] if f["correlation"] is not None else "-"
    equal = "%.1f %%" % (100 * f["equal"] / f["pairs"]) if f["pairs"] else "-"
    return "| %s | {:,} | %.2f (%d) | %s | %s | %s | %s | %s | %.2f | %+.3f | %.1f %% |".format(f["drawn"]) % (
        range_name(f), f["chi_square"], f["degrees"], p_text(f["p_value"]), attempts, time_text, correlation,
        equal, f["fair_attempts"], f["fair_correlation"] or 0, 100 * f["fair_equal"])


def range_table(figures_list):
    return "\n".join([TABLE_HEAD] + [table_row(f) for f in figures_list])
