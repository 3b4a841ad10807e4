"""The measuring tool behind measure_program.py, one job per module; each
imports only those listed before it:

    sessions   runs the program through pipes (Wine for a .exe), reads its
               history file, runs copies side by side and the benchmark
    calls      counts the program's system calls, Win32 calls and wineserver
               requests per number, and builds an earlier revision's programs
    stats      counts, chi-square with its tail, lag-1 correlation, equal
               neighbours, the fair source through the program's attempt loop
    report     the text report of a range and the table of ranges
    pictures   the SVG histograms
    runs       the ranges measured, and their measuring
    wine_speed the Windows program's speed under Wine and its section
    document   docs/measurements.md and its pictures
    cli        the command line
"""
