#!/usr/bin/python3
"""Measures what a screen reader waits for while the panel is connected: the
round trip of one question over the accessibility bus (AT-SPI), and a walk of
each window's tree. Prints key=value lines; scripts/bench-a11y runs it.

  a11y_bench.py N    N single questions, then a walk of each shown window
"""
import statistics
import sys
import time

import pyatspi


def panel():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and "korad" in (app.name or "").lower():
            return app
    return None


def walk(acc, depth=0):
    """Every object below acc with its name, role and description, as a screen
    reader's review does; a table's cells are not asked for."""
    if acc is None or depth > 30:
        return 0
    acc.name, acc.getRoleName(), acc.description
    count = 1
    if acc.getRoleName() not in ("table", "combo box", "list"):
        for i in range(acc.childCount):
            count += walk(acc.getChildAtIndex(i), depth + 1)
    return count


def main():
    questions = int(sys.argv[1])
    app = None
    end = time.time() + 20  # the bus starts with the first client; the panel joins it then
    while app is None and time.time() < end:
        app = panel()
        if app is None or app.childCount < 3:
            app = None
            time.sleep(0.5)
    if app is None:
        print("error=the panel is not on the accessibility bus")
        return 1
    windows = {app.getChildAtIndex(i).name: app.getChildAtIndex(i) for i in range(app.childCount)}
    main_window = next(w for n, w in windows.items() if n.lower().startswith("korad"))
    times = []
    for _ in range(questions):
        started = time.perf_counter()
        main_window.description  # one question, never cached by the client
        times.append((time.perf_counter() - started) * 1000)
    times.sort()
    print("question_median_ms=%.1f" % statistics.median(times))
    print("question_p90_ms=%.1f" % times[int(len(times) * 0.9) - 1])
    print("question_max_ms=%.1f" % times[-1])
    for name, window in sorted(windows.items()):
        started = time.perf_counter()
        count = walk(window)
        key = "main" if name.lower().startswith("korad") else name.lower().replace("-", "").replace(" ", "_")
        print("walk_%s_s=%.2f" % (key, time.perf_counter() - started))
        print("walk_%s_objects=%d" % (key, count))
    return 0


sys.exit(main())
