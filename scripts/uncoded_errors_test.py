#!/usr/bin/env python3
"""scripts/uncoded-errors on a small tree with planted cases: each error of the
program's own words without a code is reported as file:line, every coded one,
foreign words, comments, tests and fuzz targets are not."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "uncoded-errors"

PLANTED = '''\
#include "records/error.h"
constexpr std::string_view kFailedText = "Abruf fehlgeschlagen";
Result<void> a() { return fail("Datei fehlt"); }
Result<void> b() { return std::unexpected(Error("Konnte " + name + " nicht anlegen")); }
Result<void> c() { return fail(std::string("Sperrdatei: ") + std::strerror(errno)); }
Result<void> d() { return fail(fmt::format("Mail {} fehlt", id)); }
Result<void> e() { return std::unexpected(Error(ErrorCode::x).with_cause("kein Link")); }
Result<void> f() { return fail(std::string(kFailedText)); }
Result<void> g() { return fail(
    "ueber zwei Zeilen"); }
Error h() { return Error{"geschweift"}; }
Error i(const ImapError& e) { return Error(ErrorCode::x).with_cause(e.description().words); }
Result<void> j(const Fault& f) { return fail(f.text().words + "!"); }
'''

CLEAN = '''\
#include "records/error.h"
// fail("in a comment") and Error("in a comment") are no errors.
/* return fail("in a block comment"); */
Result<void> a() { return fail(ErrorCode::host_empty); }
Result<void> b() { return fail(ErrorCode::message_gone_uid, {"7"}); }
Result<void> c() { return std::unexpected(Error(ErrorCode::connect_failed, {host, "993"}).with_cause(reason)); }
Result<void> d() { return fail(e.what()); }
Result<void> e() { return fail(std::strerror(errno)); }
void f(benchmark::State& state) { state.SkipWithError("no corpus"); }
void g() { log->error("Befehl {} fehlgeschlagen", name); }
void h(Store& s) { s.fail(Op::read, "planted by a test"); }
Error k(const ImapError& e) { return Error(ErrorCode::x).with_cause(e.error()); }
Error i() {
  // uncoded: the words of a standard parser
  return Error("UUID parsing failed");
}
const char* j = "fail(\\"inside a string\\")";
'''


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True, check=False)


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


class UncodedErrors(unittest.TestCase):
    def test_planted_cases_are_reported_with_file_and_line(self):
        root = tree({"core/src/mail/planted.cpp": PLANTED, "apps/desktop/app/clean.cpp": CLEAN})
        got = run(root)
        self.assertEqual(got.returncode, 1, got.stdout + got.stderr)
        lines = [line.split(": ")[0] for line in got.stdout.splitlines()]
        want = [f"core/src/mail/planted.cpp:{n}" for n in (3, 4, 5, 6, 7, 8, 9, 11, 12, 13)]
        self.assertEqual(lines, want, got.stdout)
        self.assertIn("without a code", got.stderr)

    def test_every_product_folder_is_read_and_tests_and_fuzz_are_not(self):
        bad = 'Result<void> a() { return fail("Datei fehlt"); }\n'
        folders = ["core/src/x.cpp", "llm/src/llm/x.h", "apps/desktop/backend/shell/x.cpp", "apps/desktop/app/x.cpp"]
        skipped = ["core/tests/x.cpp", "apps/desktop/backend/tests/x.cpp", "fuzz/x.cpp", "core/src/mail/x_test.cpp",
                   "core/src/mail/fuzz_x.cpp", "bench/x.cpp", "core/src/x.txt"]
        root = tree({name: bad for name in folders + skipped})
        got = run(root)
        self.assertEqual(sorted(line.split(":")[0] for line in got.stdout.splitlines()), sorted(folders), got.stdout)

    def test_a_clean_tree_passes(self):
        got = run(tree({"core/src/clean.cpp": CLEAN}))
        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
        self.assertEqual(got.stdout, "")


if __name__ == "__main__":
    unittest.main()
