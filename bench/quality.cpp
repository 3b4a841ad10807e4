// Draws numbers through the real generator and reports how they fall: the
// count of each value, a chi-square test of uniformity, the attempts that
// requests needed, the time per number, and a histogram.
//
//   rand_val_quality COUNT START END [HISTORY]
//
// It works in a temporary folder with its own history file (by default
// "-2147483648 -2147483648 -2147483648 2"), never in the current one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "generation/generator.h"
#include "generation/timing_source.h"

// main() sets this to zero before each request and reads it afterwards. It lives outside the
// functions because the source's signature has no room for a counter.
static int attempts_this_request;

// Passed to the generator in place of timed_raw_value(), so that each call for a raw value is
// counted and the value itself stays the same.
static uint32_t counted_raw_value(int64_t counter_frequency, uint32_t scale_multiplier)
{
    ++attempts_this_request;
    return timed_raw_value(counter_frequency, scale_multiplier);
}

// Upper regularised incomplete gamma function Q(a, x), the chi-square tail.
static double upper_gamma_q(double a, double x)
{
    // The whole distribution lies above zero, so the tail is 1; returning here also keeps zero
    // away from the logarithm.
    if (x <= 0) {
        return 1.0;
    }
    // The factor x^a e^-x / Gamma(a) is kept as a logarithm, since Gamma(a) overflows a double for
    // large a: a range of 1,000,000 values gives a = 499999.5.
    const double log_prefix = -x + a * std::log(x) - std::lgamma(a);
    // The series converges quickly below a + 1 and the continued fraction above it.
    if (x < a + 1) {
        // Series for P(a, x).
        double term = 1.0 / a;
        // With a = 1 and x = 1 the terms are 1, 1/2, 1/6 and so on, their sum nears 1.718, and the
        // result is 1 - 1.718/e, about 0.368.
        double sum = term;
        for (int n = 1; n < 100000 && std::fabs(term) > std::fabs(sum) * 1e-15; ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return 1.0 - sum * std::exp(log_prefix);
    }
    // Continued fraction for Q(a, x) (modified Lentz).
    const double tiny = 1e-300;
    double b = x + 1 - a;
    double c = 1 / tiny;
    double d = 1 / b;
    double h = d;
    for (int i = 1; i < 100000; ++i) {
        // With a = 1 and x = 3 this is zero in the first round, delta is 1 at once, h stays 1/3,
        // and the result is e^-3, about 0.0498.
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        d = std::fabs(d) < tiny ? tiny : d;
        c = b + an / c;
        c = std::fabs(c) < tiny ? tiny : c;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        // Each round multiplies h by delta, so a delta of 1 means that further rounds no longer
        // change it.
        if (std::fabs(delta - 1) < 1e-15) {
            break;
        }
    }
    return std::exp(log_prefix) * h;
}

static void show_progress(long done, long total, double elapsed, bool to_terminal)
{
    // The mean time so far is applied to what remains: 200 of 1000 numbers in 5 seconds leave
    // about 20 seconds.
    const double left = done > 0 ? elapsed / done * (total - done) : 0;
    // On a terminal the carriage return rewrites one line, and the trailing blanks cover the end
    // of a slightly longer one before it; in a log each report is a line of its own.
    std::fprintf(stderr, "%s%ld/%ld numbers (%ld%%), about %.0f s left%s", to_terminal ? "\r" : "", done, total,
                 done * 100 / total, left, to_terminal ? "   " : "\n");
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s COUNT START END [HISTORY]\n", argv[0]);
        return 2;
    }
    const long total = std::atol(argv[1]);
    const long start = std::atol(argv[2]);
    const long end = std::atol(argv[3]);
    const long low = std::min(start, end);
    // Both ends count, and they may come in either order: 5 and 1 give low 1 and width 5.
    const long width = std::max(start, end) - low + 1;
    // A single value would leave the chi-square test no degrees of freedom, and the upper limit
    // bounds the table of counts.
    if (total <= 0 || width < 2 || width > 1000000) {
        std::fprintf(stderr, "COUNT must be positive and the range hold 2 to 1,000,000 numbers\n");
        return 2;
    }
    const std::string history = argc == 5 ? argv[4] : "-2147483648 -2147483648 -2147483648 2";

    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("rand_val_quality_" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    // The name is opened relative to the working directory, so this must follow the change of
    // folder and come before the first request.
    std::FILE *file = std::fopen(history_file_name, "w");
    if (file == nullptr) {
        return 1;
    }
    std::fputs(history.c_str(), file);
    std::fclose(file);

    const number_range range = {static_cast<int32_t>(start), static_cast<int32_t>(end), 1};
    std::vector<long> counts(width, 0);
    long failures = 0;
    long attempts = 0;
    int most_attempts = 0;
    const bool to_terminal = isatty(STDERR_FILENO);
    const auto began = std::chrono::steady_clock::now();
    auto last_report = began;
    for (long drawn = 0; drawn < total; ++drawn) {
        attempts_this_request = 0;
        int32_t number = 0;
        // A failed request adds to no value's count, but its attempts and its time still enter the
        // means.
        if (generate_number_in(&range, counted_raw_value, &number) == 1) {
            ++counts[number - low];
        } else {
            ++failures;
        }
        attempts += attempts_this_request;
        most_attempts = std::max(most_attempts, attempts_this_request);
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report > std::chrono::seconds(to_terminal ? 1 : 15)) {
            show_progress(drawn + 1, total, std::chrono::duration<double>(now - began).count(), to_terminal);
            last_report = now;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (to_terminal) {
        std::fprintf(stderr, "\r%60s\r", "");
    }
    // The process steps out of the folder first, so that its working directory still exists after
    // the removal.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);

    // Only the numbers that were drawn are spread over the range, so the expected counts add up to
    // the same sum as the real ones.
    const long drawn = total - failures;
    const double expected = static_cast<double>(drawn) / width;
    double chi_square = 0;
    for (long count : counts) {
        // With 100 expected, a count of 110 adds 10 * 10 / 100 = 1.
        chi_square += (count - expected) * (count - expected) / expected;
    }
    // The counts must add up to the numbers drawn, so the last one follows from the others.
    const long degrees = width - 1;

    std::printf("range %ld..%ld, %ld numbers, %ld failed requests, history \"%s\"\n\n", start, end, total, failures,
                history.c_str());
    std::printf("counts per value (expected %.1f each):\n", expected);
    for (long value = 0; value < width; ++value) {
        std::printf("%8ld:%-7ld%s", low + value, counts[value], value % 8 == 7 || value == width - 1 ? "\n" : " ");
    }
    std::printf("\nchi-square %.2f with %ld degrees of freedom, p-value %.4g%s\n", chi_square, degrees,
                upper_gamma_q(degrees / 2.0, chi_square / 2.0),
                expected < 5 ? " (fewer than 5 expected per value: the p-value is rough)" : "");
    std::printf("attempts per request: mean %.3f, largest %d\n", static_cast<double>(attempts) / total, most_attempts);
    std::printf("time per number: %.2f ms\n\n", seconds * 1e3 / total);

    // The histogram groups neighbouring values into at most 40 rows.
    const long rows = std::min<long>(width, 40);
    std::vector<long> row_counts(rows, 0);
    for (long value = 0; value < width; ++value) {
        // With 100 values in 40 rows, values 0 to 2 fall in row 0, and 3 and 4 in row 1.
        row_counts[value * rows / width] += counts[value];
    }
    // At least 1, so that the bars' scaling does not divide by zero when every request failed.
    const long tallest = std::max(1L, *std::max_element(row_counts.begin(), row_counts.end()));
    for (long row = 0; row < rows; ++row) {
        // The division rounded up gives the first value that the grouping above puts in this row:
        // for row 1 of 40 over 100 values, (100 + 39) / 40 = 3, and the next row starts at 5.
        const long first = low + (row * width + rows - 1) / rows;
        const long last = low + ((row + 1) * width + rows - 1) / rows - 1;
        char label[40];
        if (first == last) {
            std::snprintf(label, sizeof label, "%ld", first);
        } else {
            std::snprintf(label, sizeof label, "%ld-%ld", first, last);
        }
        const int bar = static_cast<int>(row_counts[row] * 60 / tallest);
        std::printf("%15s |%s %ld\n", label, std::string(bar, '#').c_str(), row_counts[row]);
    }
    return 0;
}
