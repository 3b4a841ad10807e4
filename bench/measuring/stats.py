"""The figures of a measured range: counts, the chi-square test of equal
counts with its tail, the lag-1 correlation, equal neighbours, and a fair
source run through the program's own attempt loop beside them."""

import math
import random
import statistics

# Enough simulated numbers that the fair source's figures hardly vary.
FAIR_NUMBERS = 100000


def upper_gamma_q(a, x):
    """Upper regularised incomplete gamma function Q(a, x), the chi-square tail."""
    if x <= 0:
        return 1.0
    log_prefix = -x + a * math.log(x) - math.lgamma(a)
    if x < a + 1:
        term = total = 1.0 / a
        n = 1
        while abs(term) > abs(total) * 1e-15 and n < 100000:
            term *= x / (a + n)
            total += term
            n += 1
        return max(0.0, 1.0 - total * math.exp(log_prefix))
    # Continued fraction (modified Lentz).
    tiny = 1e-300
    b = x + 1 - a
    c = 1 / tiny
    d = 1 / b
    h = d
    for i in range(1, 100000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < 1e-15:
            break
    return math.exp(log_prefix) * h


def lag1_correlation(numbers):
    """Pearson correlation of each number with the next; None if undefined."""
    if len(numbers) < 3:
        return None
    xs, ys = numbers[:-1], numbers[1:]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    sxx = sum((x - mean_x) ** 2 for x in xs)
    syy = sum((y - mean_y) ** 2 for y in ys)
    if sxx == 0 or syy == 0:
        return None
    return sxy / math.sqrt(sxx * syy)


def equal_pairs(numbers):
    """How many numbers equal the one before them."""
    return sum(1 for a, b in zip(numbers, numbers[1:]) if a == b)


def value_counts(numbers, low, width):
    """The count of each value of the range, and how many numbers lie outside it."""
    counts = [0] * width
    outside = 0
    for number in numbers:
        if low <= number < low + width:
            counts[number - low] += 1
        else:
            outside += 1
    return counts, outside


def chi_square_test(counts):
    """Chi-square statistic against equal counts, its degrees of freedom and p-value."""
    expected = sum(counts) / len(counts)
    if not expected:
        return 0.0, len(counts) - 1, None
    chi_square = sum((c - expected) ** 2 / expected for c in counts)
    degrees = len(counts) - 1
    return chi_square, degrees, upper_gamma_q(degrees / 2, chi_square / 2)


INT32_MAX = 2**31 - 1


def history_ring(history):
    """The ring and index of a history file's text; fields that are missing
    count as the program's presets, 0, 0, 0 and index 2."""
    fields = [int(field) for field in history.split()]
    return (fields[:3] + [0, 0, 0])[:3], fields[3] if len(fields) > 3 else 2


def usable_index(index):
    """The index the program's attempt loop starts from, given the one in the
    file: one below -1, whose slots would be negative, becomes the one in 3..5
    with the same slot order."""
    return index if index >= -1 else 3 + index % 3


def next_index(index):
    """The index of the next attempt: one more, only 6 wrapping to 3; one that
    would pass the largest 32-bit number becomes 5, whose slot 2^31 would
    take."""
    if index == INT32_MAX:
        return 5
    return 3 if index + 1 == 6 else index + 1


def next_number(ring, index, draws):
    """One request of the program's attempt loop, from the ring and index as
    read from the history file, taking values from the iterator DRAWS until
    one is in no slot of the ring. Returns that number, the ring and index
    saved with it, and the attempts it took."""
    ring = list(ring)
    index = usable_index(index)
    attempts = 0
    while True:
        attempts += 1
        index = next_index(index)
        value = next(draws)
        repeated = value in ring
        # A refused value takes its slot too.
        ring[index % 3] = value
        if not repeated:
            return value, ring, index, attempts


def fair_draws(low, width):
    """Every value of the range equally likely, each draw independent; seeded,
    so that every run compares with the same."""
    draw = random.Random(1).randrange
    while True:
        yield low + draw(width)


def fair_source(low, width, history, count):
    """COUNT numbers of a fair source through the program's attempt loop,
    starting from the history file's text, and the attempts each took."""
    ring, index = history_ring(history)
    draws = fair_draws(low, width)
    numbers, attempts = [], []
    for _ in range(count):
        number, ring, index, tries = next_number(ring, index, draws)
        numbers.append(number)
        attempts.append(tries)
    return numbers, attempts


def analyse(start, end, history, numbers, attempts, total_attempts, times):
    """Every figure of one measured range, and the fair source's beside them."""
    low, high = min(start, end), max(start, end)
    width = high - low + 1
    counts, outside = value_counts(numbers, low, width)
    drawn = len(numbers)
    chi_square, degrees, p_value = chi_square_test(counts)
    fair_numbers, fair_attempts = fair_source(low, width, history, max(FAIR_NUMBERS, drawn))
    return {
        "start": start, "end": end, "low": low, "width": width, "counts": counts, "outside": outside,
        "numbers": numbers, "attempts": attempts, "drawn": drawn, "expected": drawn / width,
        "chi_square": chi_square, "degrees": degrees, "p_value": p_value,
        "attempts_mean": (total_attempts / drawn) if total_attempts is not None and drawn else None,
        "attempts_largest": max(attempts) if attempts else None,
        "seconds_per_number": (times[-1] - times[0]) / (drawn - 1) if drawn > 1 else None,
        "correlation": lag1_correlation(numbers),
        "equal": equal_pairs(numbers), "pairs": max(drawn - 1, 0),
        "quartiles": statistics.quantiles(numbers, n=4) if drawn > 1 else None,
        "fair_numbers": fair_numbers,
        "fair_attempts": statistics.fmean(fair_attempts),
        "fair_attempts_deviation": statistics.pstdev(fair_attempts),
        "fair_equal": equal_pairs(fair_numbers) / (len(fair_numbers) - 1),
        "fair_correlation": lag1_correlation(fair_numbers),
        "fair_quartiles": statistics.quantiles(fair_numbers, n=4),
    }


def first_attempt_numbers(figures):
    """The numbers that the first attempt of their request gave."""
    return [n for n, a in zip(figures["numbers"], figures["attempts"] or []) if a == 1]


def loop_times(figures):
    """Shortest, median and longest busy loop in ms, and how many loops gave them."""
    loops = [n / 1000 for n in first_attempt_numbers(figures)]
    return min(loops), statistics.median(loops), max(loops), len(loops)
