#!/usr/bin/env python3
"""Reference values of the nearest daily and hourly occurrence of a time, computed with datetime.

Usage: nearest_times.py SEED COUNT
Prints one line per pair, TAB-separated: the time (hh:mm:ss.fff), the reference date-time, the
nearest daily occurrence and the nearest hourly occurrence (both yyyy-mm-dd hh:mm:ss.fff). COUNT
random pairs at millisecond resolution come first, then the pairs on the boundaries.

Daily: the occurrence of the time of day at most 12 hours ahead of the reference (exactly 12 hours
ahead counts as ahead) or less than 12 hours behind it. Hourly: the same within the hour for the
time's minutes, seconds and milliseconds, with 30 minutes in place of 12 hours.
"""
import random
import sys
from datetime import datetime, timedelta

DAY = timedelta(days=1)
HOUR = timedelta(hours=1)


def nearest(reference, position, period):
    """The reference moved to the next point at `position` within `period`, or back by one period
    when that point lies more than half a period ahead."""
    elapsed = (reference - datetime(reference.year, reference.month, reference.day)) % period
    ahead = (position - elapsed) % period
    if ahead > period / 2:
        ahead -= period
    return reference + ahead


def daily(time_of_day, reference):
    return nearest(reference, time_of_day, DAY)


def hourly(time_of_day, reference):
    return nearest(reference, time_of_day % HOUR, HOUR)


def fmt_time(delta):
    ms = delta // timedelta(milliseconds=1)
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def fmt(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (moment.microsecond // 1000)


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    first = datetime(1990, 1, 1)
    span_ms = (datetime(2060, 1, 1) - first) // timedelta(milliseconds=1)
    pairs = []
    for _ in range(count):
        reference = first + timedelta(milliseconds=rng.randrange(span_ms))
        pairs.append((timedelta(milliseconds=rng.randrange(86400000)), reference))

    # Boundaries: the same moment, half a period ahead and behind (and a millisecond either side),
    # references on the hour and at midnight, the last millisecond of a day, leap days.
    references = [datetime(2026, 3, 10, 7, 13, 21, 123000), datetime(2026, 3, 10), datetime(2026, 3, 10, 10),
                  datetime(2024, 2, 29, 23, 59, 59, 999000), datetime(2025, 12, 31, 23, 30)]
    offsets = [timedelta(0), timedelta(hours=12), -timedelta(hours=12), timedelta(minutes=30),
               -timedelta(minutes=30), timedelta(hours=12, milliseconds=1), -timedelta(hours=12, milliseconds=1),
               timedelta(minutes=30, milliseconds=1), -timedelta(minutes=30, milliseconds=1),
               timedelta(milliseconds=1), -timedelta(milliseconds=1), timedelta(minutes=59, seconds=59)]
    for reference in references:
        elapsed = reference - datetime(reference.year, reference.month, reference.day)
        for offset in offsets:
            pairs.append(((elapsed + offset) % DAY, reference))

    for time_of_day, reference in pairs:
        print("\t".join([fmt_time(time_of_day), fmt(reference), fmt(daily(time_of_day, reference)),
                         fmt(hourly(time_of_day, reference))]))


if __name__ == "__main__":
    main()
