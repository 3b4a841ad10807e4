"""The SVG histograms: the program's counts as bars, a fair source's as a
step line, the expected count as a dashed line."""

import html
import math

from .report import p_is, range_name
from .stats import chi_square_test, value_counts

# A wider range is drawn in PICTURE_BINS bins.
MAX_BARS = 256
PICTURE_BINS = 50
BAR_COLOUR = "#4a78b5"
FAIR_COLOUR = "#e07b00"


def nice_step(span, ticks):
    """A step of 1, 2 or 5 times a power of ten that cuts SPAN into about TICKS parts."""
    raw = max(span / ticks, 1)
    power = 10 ** math.floor(math.log10(raw))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= raw)


def binned(counts, bin_size):
    return [sum(counts[i:i + bin_size]) for i in range(0, len(counts), bin_size)]


def svg_text(x, y, text, size=11, anchor="start", extra=""):
    return '<text x="%.1f" y="%.1f" font-size="%d" text-anchor="%s"%s>%s</text>' % (
        x, y, size, anchor, extra, html.escape(text))


def histogram_svg(title, subtitles, low, bin_size, counts, fair_counts, expected):
    """Bars of the program's counts, the fair source's counts as a step line
    and the expected count as a dashed line; counts are per bin of BIN_SIZE values."""
    width, height = 640, 348
    left, top, right, bottom = 64, 94, 624, 294
    top_count = max(max(counts), max(fair_counts), expected) * 1.08 or 1
    to_y = lambda count: bottom - count * (bottom - top) / top_count
    cell = (right - left) / len(counts)
    values = len(counts) * bin_size
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="DejaVu Sans, Arial, sans-serif">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           svg_text(left, 20, title, 14, extra=' font-weight="bold"')]
    out.extend(svg_text(left, 39 + 16 * i, line) for i, line in enumerate(subtitles))
    step = nice_step(top_count, 5)
    for tick in range(0, int(top_count) + 1, step):
        y = to_y(tick)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y, right, y))
        out.append(svg_text(left - 6, y + 4, "{:,}".format(tick), anchor="end"))
    if cell > 8:
        gap = cell / 4
        for i, count in enumerate(counts):
            out.append('<rect x="%.1f" y="%.1f" width="%.2f" height="%.1f" fill="%s"/>' % (
                left + i * cell + gap / 2, to_y(count), cell - gap, bottom - to_y(count), BAR_COLOUR))
    else:
        # Bars without gaps as one shape: no seams between them, and a smaller file.
        out.append('<path d="%sV%dZ" fill="%s"/>' % (step_path(counts, left, bottom, cell, to_y), bottom,
                                                     BAR_COLOUR))
    path = step_path(fair_counts, left, to_y(fair_counts[0]), cell, to_y)
    # A thinner line where the bars are narrow, so that it does not hide them.
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%.1f"/>' % (
        path, FAIR_COLOUR, 1.6 if cell > 4 else 1.0))
    expected_y = to_y(expected * bin_size)
    out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#333" stroke-dasharray="6 4"/>' % (
        left, expected_y, right, expected_y))
    out.append('<path d="M%d %dV%dH%d" fill="none" stroke="#333"/>' % (left, top - 6, bottom, right))
    out.extend(value_ticks(low, values, bin_size, left, right, bottom))
    out.append(svg_text((left + right) / 2, bottom + 36, "value" if bin_size == 1 else
                        "value (bins of %d values)" % bin_size, anchor="middle"))
    out.append(svg_text(18, (top + bottom) / 2, "numbers per value" if bin_size == 1 else "numbers per bin",
                        anchor="middle", extra=' transform="rotate(-90 18 %.1f)"' % ((top + bottom) / 2)))
    out.extend(legend(left, 78))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def step_path(counts, left, start_y, cell, to_y):
    """Path data along the tops of bars of width CELL, from (LEFT, START_Y)."""
    path = "M%.1f %.1f" % (left, start_y)
    for i, count in enumerate(counts):
        path += "V%.1fH%.1f" % (to_y(count), left + (i + 1) * cell)
    return path


def value_ticks(low, values, bin_size, left, right, bottom):
    """Tick labels under the bars: every value of a small range, round values otherwise."""
    unit = (right - left) / values
    # A single value's label sits under its bar; a bin's bound at its edge.
    offset = 0.5 if bin_size == 1 else 0
    step = 1 if values <= 10 else nice_step(values, 8)
    out = []
    for value in range(low, low + values + (bin_size > 1), step):
        x = left + (value - low + offset) * unit
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#333"/>' % (x, bottom, x, bottom + 4))
        out.append(svg_text(x, bottom + 16, "%d" % value, anchor="middle"))
    return out


LEGEND = [('<rect x="{x:.1f}" y="{top}" width="14" height="9" fill="%s"/>' % BAR_COLOUR, "rand_val"),
          ('<line x1="{x:.1f}" y1="{middle}" x2="{end:.1f}" y2="{middle}" stroke="%s" stroke-width="1.6"/>' %
           FAIR_COLOUR, "fair source (simulated: same ring, same count)"),
          ('<line x1="{x:.1f}" y1="{middle}" x2="{end:.1f}" y2="{middle}" stroke="#333" '
           'stroke-dasharray="6 4"/>', "expected count")]


def legend(x, y):
    """One row of marks and their labels, the text's baseline at Y."""
    out = []
    for mark, label in LEGEND:
        out.append(mark.format(x=x, end=x + 14, top=y - 8, middle=y - 4))
        out.append(svg_text(x + 19, y, label))
        # About 6.5 pixels per character at this size.
        x += 19 + 6.5 * len(label) + 18
    return out


def picture(platform, figures):
    """The SVG histogram of one measured range, beside the fair source's first
    numbers, as many as the program's."""
    f = figures
    bin_size = 1 if f["width"] <= MAX_BARS else math.ceil(f["width"] / PICTURE_BINS)
    counts = binned(f["counts"], bin_size)
    fair_counts, _ = value_counts(f["fair_numbers"][:f["drawn"]], f["low"], f["width"])
    fair_chi_square, _, fair_p = chi_square_test(fair_counts)
    title = "%s: range %s" % (platform, range_name(f))
    if bin_size > 1:
        title += " in %d bins of %d values" % (len(counts), bin_size)
    over = " over single values" if bin_size > 1 else ""
    subtitles = ["rand_val: {:,} numbers, chi-square %.2f (%d df)%s, %s".format(f["drawn"]) % (
                     f["chi_square"], f["degrees"], over, p_is(f["p_value"])),
                 "fair source: as many numbers, chi-square %.2f%s, %s" % (fair_chi_square, over, p_is(fair_p))]
    return histogram_svg(title, subtitles, f["low"], bin_size, counts, binned(fair_counts, bin_size), f["expected"])
