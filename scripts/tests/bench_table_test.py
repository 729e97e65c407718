#!/usr/bin/env python3
"""The benchmark table, read from logs in the form `scripts/run bench` writes: every failure is a MISSED row."""
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

BENCH_TABLE = pathlib.Path(__file__).resolve().parent.parent / "bench-table"

# crc32-bench's lines are copied from a real run, console colours included. The other programs print in the
# forms their sources use; dma-bench prints nothing, and bus-bench crashes in the middle of a line.
LOG = """\
run: crc32-bench
2026-12-15T04:13:41+00:00
Running build/bench-b2/runtime/bench/crc32-bench
Run on (8 X 2096 MHz CPU s)
\x1b[m\x1b[0;32mBM_Crc32Compute_median   \x1b[m\x1b[0;33m     74540 ns        74542 ns   \x1b[m\x1b[0;36m         9\x1b[m       209.614M/s\x1b[m
\x1b[mratio BM_Crc32Compute / BM_BareNibbleLoop = 1.030 (target <= 1.11, speed >= 0.9x)
run: verify-bench
ratio full verification throughput / sha256sum = 1.512 (target >= 2.00)
ratio peak memory, largest file ~64 MiB / largest file ~8 MiB = 1.020 (target ~1)
run: host-proxy-bench
figure memory 32 idle kept-alive connections hold = 1.3 MiB (target <= 4)
figure median latency the proxy adds at 1 connection = nan ms (target <= 0.300)
run: host-proxy-bench ended with status 1
run: dma-bench
run: bus-bench
\x1b[0;32mBM_BusRead/4096         \x1b[m\x1b[0;33m  run: bus-bench ended with status 139
"""


def run_table(log):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", encoding="utf-8") as f:
        f.write(log)
        f.flush()
        return subprocess.run([sys.executable, str(BENCH_TABLE), f.name], capture_output=True, text=True)


def table(log):
    done = run_table(log)
    if done.returncode != 0:
        raise AssertionError(f"bench-table ended with status {done.returncode}: {done.stderr}")
    lines = done.stdout.splitlines()
    header = next(i for i, line in enumerate(lines) if line.split()[:1] == ["program"])
    # Cells are parted by two spaces or more; a failure row leaves its value and target empty.
    rows = [re.split(r"\s{2,}", line.strip()) for line in lines[header + 1:-1]]
    return rows, lines[-1]


class BenchTable(unittest.TestCase):
    def test_every_failure_is_a_missed_row_and_counted(self):
        rows, last = table(LOG)
        self.assertEqual(
            [(r[0], r[1], r[-1]) for r in rows],
            [
                ("crc32-bench", "BM_Crc32Compute / BM_BareNibbleLoop", "met"),
                ("verify-bench", "full verification throughput / sha256sum", "MISSED"),
                ("verify-bench", "peak memory, largest file ~64 MiB / largest file ~8 MiB", "for scale"),
                ("host-proxy-bench", "memory 32 idle kept-alive connections hold", "met"),
                ("host-proxy-bench", "median latency the proxy adds at 1 connection", "MISSED"),
                ("host-proxy-bench", "ended with status 1", "MISSED"),
                ("dma-bench", "no figure", "MISSED"),
                ("bus-bench", "ended with status 139", "MISSED"),
            ],
        )
        self.assertEqual(last, "2 met, 5 MISSED (3 of them a benchmark that failed or printed no figure), "
                               "1 shown for scale only.")

    def test_met_rows_show_value_and_bound(self):
        rows, _ = table(LOG)
        self.assertEqual(rows[0], ["crc32-bench", "BM_Crc32Compute / BM_BareNibbleLoop", "1.030", "<= 1.11", "met"])
        self.assertEqual(rows[3], ["host-proxy-bench", "memory 32 idle kept-alive connections hold", "1.3 MiB",
                                   "<= 4", "met"])

    def test_value_that_is_not_a_finite_number_is_missed_in_any_spelling(self):
        forms = [
            ("ratio a / b = {} (target <= 1.10)", "{}"),
            ("ratio a / b = {} (target >= 0.90)", "{}"),
            ("ratio a / b = {} (target ~1)", "{}"),
            ("figure f = {} ms (target <= 3)", "{} ms"),
            ("figure f = {} MiB (target shown for scale)", "{} MiB"),
        ]
        spellings = ["nan", "-nan", "NaN", "inf", "+inf", "-INF", "Infinity", "1.2.3"]
        cases = [(form.format(s), shown.format(s)) for s in spellings for form, shown in forms]
        rows, last = table("run: x-bench\n" + "".join(line + "\n" for line, _ in cases))
        self.assertEqual([(r[0], r[2], r[-1]) for r in rows], [("x-bench", shown, "MISSED") for _, shown in cases])
        self.assertEqual(last, f"0 met, {len(cases)} MISSED, 0 shown for scale only.")

    def test_a_log_where_everything_met_reads_as_before(self):
        rows, last = table("run: a-bench\nratio x / y = 0.500 (target <= 1)\nfigure z = -2.5 ms (target >= -3)\n")
        self.assertEqual([r[-1] for r in rows], ["met", "met"])
        self.assertEqual(last, "2 met, 0 MISSED, 0 shown for scale only.")

    def test_line_that_begins_like_a_figure_but_does_not_read_is_missed_under_its_program(self):
        cut = [
            "ratio a / b = 1.030 (target <= 1.1",
            "ratio a / b = 1.030",
            "ratio a / ",
            "figure f = 3 ms (tar",
            "figure f = 3",
            "figure ",
        ]
        # y-bench crashes mid-line, so its status line is glued to what it printed last.
        log = ("run: x-bench\nfigure whole = 1 ms (target <= 2)\n" + "".join(line + "\n" for line in cut) +
               "run: y-bench\nratio c / d = 0.9run: y-bench ended with status 139\n")
        rows, last = table(log)
        self.assertEqual(
            [(r[0], r[1], r[-1]) for r in rows],
            [("x-bench", "whole", "met")]
            + [("x-bench", "does not read as a figure: " + line.strip(), "MISSED") for line in cut]
            + [("y-bench", "does not read as a figure: ratio c / d = 0.9", "MISSED"),
               ("y-bench", "ended with status 139", "MISSED")],
        )
        self.assertEqual(last, f"1 met, {len(cut) + 2} MISSED (1 of them a benchmark that failed or printed no "
                               "figure), 0 shown for scale only.")

    def test_bound_that_is_not_a_number_is_missed_and_a_note_alone_is_for_scale(self):
        # The target as printed, the target as the table shows it, the result for a value of 1.
        targets = [
            ("<= nan", "<= nan", "MISSED"),
            (">= inf", ">= inf", "MISSED"),
            (">= x", ">= x", "MISSED"),
            ("<=", "<=", "MISSED"),
            ("<= 1.2.3", "<= 1.2.3", "MISSED"),
            (">= 0.5x", ">= 0.5x", "MISSED"),
            ("<= , speed", "<= , speed", "MISSED"),
            ("<= 1.11, speed >= 0.9x", "<= 1.11", "met"),
            (">= 0.5 of direct", ">= 0.5", "met"),
            ("<= 1: about 200,000 evaluations", "<= 1", "met"),
            ("~1", "~1", "for scale"),
            ("shown for scale", "shown for scale", "for scale"),
        ]
        rows, _ = table("run: x-bench\n" + "".join(f"ratio a / b = 1.000 (target {t})\n" for t, _, _ in targets))
        self.assertEqual([(r[3], r[4]) for r in rows], [(shown, result) for _, shown, result in targets])

    def test_log_where_no_benchmark_ran_gives_no_table_and_fails(self):
        for log in ["", "cmake: nothing to build\n", "figure f = 1 ms (target <= 2)\n"]:
            with self.subTest(log=log):
                done = run_table(log)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("no benchmark program ran", done.stderr)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
