"""The measuring tool's maths: the chi-square tail against published critical
values and closed forms, the figures of a list of numbers, and the fair
source's attempt loop against the table of the program's attempt loop."""

import math
import os
import random
import statistics
import unittest

from measuring.stats import (chi_square_test, equal_pairs, lag1_correlation, next_number, upper_gamma_q,
                             value_counts)

CASES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "attempt_cases.txt")


def closed_form_q(a, x):
    """Q(a, x) for a whole or half a whole, by its finite sum: an independent
    check of both branches of upper_gamma_q."""
    whole = float(a).is_integer()
    # The terms x^(i + s) e^-x / Gamma(i + s + 1), taken as logarithms so that
    # a large x overflows nothing.
    shift = 0.0 if whole else 0.5
    total = 0.0 if whole else math.erfc(math.sqrt(x))
    for i in range(int(a)):
        total += math.exp(-x + (i + shift) * math.log(x) - math.lgamma(i + shift + 1))
    return total


def p_value(degrees, chi_square):
    return upper_gamma_q(degrees / 2, chi_square / 2)


class ChiSquareTail(unittest.TestCase):
    def test_critical_values(self):
        # (degrees of freedom, critical value to three decimals, upper tail).
        # The upper ones lie beyond a + 1 (continued fraction), the lower
        # ones below it (series).
        table = [(1, 3.841, 0.05), (1, 6.635, 0.01), (2, 5.991, 0.05), (9, 16.919, 0.05), (99, 123.225, 0.05),
                 (255, 293.248, 0.05), (999, 1073.643, 0.05),
                 (9, 3.325, 0.95), (99, 77.046, 0.95), (255, 205.421, 0.99), (999, 926.631, 0.95)]
        for degrees, critical, tail in table:
            with self.subTest(degrees=degrees, critical=critical):
                # The true critical value rounds to the table's.
                self.assertGreater(p_value(degrees, critical - 0.0005), tail)
                self.assertLess(p_value(degrees, critical + 0.0005), tail)

    def test_closed_forms(self):
        for degrees in (1, 2, 3, 9, 10, 99, 256, 999, 1000):
            a = degrees / 2
            # A tiny x, the series' middle, both sides of the switch at a + 1,
            # the continued fraction's near tail and a far one.
            for x in (1e-6, a / 2, a + 1 - 1e-9, a + 1, 1.5 * a + 5, a + 30 * math.sqrt(a) + 40):
                with self.subTest(degrees=degrees, x=x):
                    expected = closed_form_q(a, x)
                    self.assertGreater(expected, 1e-300)
                    self.assertLess(abs(upper_gamma_q(a, x) - expected), 1e-10 * expected)

    def test_chi_square_test(self):
        # Counts, then the statistic and degrees of freedom; the p-value is
        # checked by its closed form, or is None for no numbers.
        for counts, chi_square, degrees in [([10, 10, 10], 0.0, 2), ([0, 20], 20.0, 1), ([5, 15], 5.0, 1),
                                            ([12, 8, 10, 10], 0.8, 3), ([0, 0, 0], 0.0, 2)]:
            with self.subTest(counts=counts):
                statistic, df, p = chi_square_test(counts)
                self.assertAlmostEqual(statistic, chi_square, places=12)
                self.assertEqual(df, degrees)
                if sum(counts):
                    self.assertAlmostEqual(p, closed_form_q(df / 2, chi_square / 2) if chi_square else 1.0,
                                           places=12)
                else:
                    self.assertIsNone(p)


class NumberFigures(unittest.TestCase):
    def test_lag1_correlation(self):
        for numbers, expected in [([1, 2, 3, 4, 5], 1.0), ([0, 1] * 3, -1.0), ([1, 2, 3, 1, 2, 3], -2 / 7),
                                  ([4, 4, 4, 4], None), ([1, 1, 2], None), ([1, 2], None)]:
            with self.subTest(numbers=numbers):
                if expected is None:
                    self.assertIsNone(lag1_correlation(numbers))
                else:
                    self.assertAlmostEqual(lag1_correlation(numbers), expected, places=12)
        draw = random.Random(5).randrange
        numbers = [draw(10) for _ in range(500)]
        self.assertAlmostEqual(lag1_correlation(numbers), statistics.correlation(numbers[:-1], numbers[1:]),
                               places=12)

    def test_equal_pairs(self):
        for numbers, expected in [([1, 1, 2, 2, 2, 3], 3), ([3, 1, 3, 1], 0), ([7], 0), ([], 0)]:
            with self.subTest(numbers=numbers):
                self.assertEqual(equal_pairs(numbers), expected)

    def test_value_counts(self):
        # The range -1..1: -2 and 2 lie just outside it.
        self.assertEqual(value_counts([-2, -1, 0, 0, 1, 1, 1, 2], -1, 3), ([1, 2, 3], 2))


def attempt_cases():
    """The cases of attempt_cases.txt: (line number, bounds, ring, index,
    draws, and the number, ring, index and attempts expected)."""
    cases = []
    with open(CASES_FILE) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = [int(field) for field in line.split()]
            count = fields[6]
            if len(fields) != 13 + count:
                raise ValueError("%s:%d: %d fields, not 13 + %d" % (CASES_FILE, number, len(fields), count))
            after = fields[7 + count:]
            cases.append((number, fields[0:2], fields[2:5], fields[5], fields[7:7 + count],
                          (after[0], after[1:4], after[4], after[5])))
    return cases


class FairSource(unittest.TestCase):
    def test_attempt_table(self):
        cases = attempt_cases()
        self.assertTrue(cases)
        for line, bounds, ring, index, draws, expected in cases:
            with self.subTest(line=line):
                self.assertTrue(all(min(bounds) <= draw <= max(bounds) for draw in draws))
                remaining = iter(draws)
                self.assertEqual(next_number(ring, index, remaining), expected)
                # The loop takes one draw per attempt and none after the accepted one.
                self.assertEqual(len(list(remaining)), len(draws) - expected[3])


if __name__ == "__main__":
    unittest.main()
