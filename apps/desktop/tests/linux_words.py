#!/usr/bin/env python3
"""No Windows words in what the Linux program shows or logs.

Reads every text the program can show or log: the string literals of the C++
sources outside the tests (comments are not texts) and the page's files (its
scripts' string literals, its HTML, the release notes). A text that names
"Windows" or the registry fails the run and is listed with its place.
Usage: linux_words.py SOURCE_DIR
"""
import pathlib
import re
import sys

WORDS = re.compile(r"\bWindows\b|registry", re.IGNORECASE)
# "windows" in lower case is an identifier (a log target, a state name), never a word shown.
CASED = re.compile(r"Windows|[Rr]egistry")


def literals(text, quotes):
    """The string literals of C-like source `text` with their line numbers; comments skipped."""
    out, i, n, line = [], 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif '"' in quotes and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_end = text.find("(", i)
            delim = ")" + text[i + 2:open_end] + '"'
            end = text.find(delim, open_end)
            end = n if end < 0 else end + len(delim)
            out.append((line, text[open_end + 1:end - len(delim)]))
            line += text.count("\n", i, end)
            i = end
        elif c in quotes:
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append((line, text[i + 1:j]))
            line += text.count("\n", i, j)
            i = j + 1
        elif c == "'" and "'" not in quotes:  # a C++ character literal
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        else:
            i += 1
    return out


def offending(texts):
    return [(line, t) for line, t in texts if WORDS.search(t) and CASED.search(t)]


def self_check():
    sample = '// Windows in a comment\n/* registry */ f("bjw://x"); g(\'"\');\nlog("Kein Eintrag in der Registry");\n'
    assert offending(literals(sample, '"')) == [(3, "Kein Eintrag in der Registry")], "the scan misses or misreads"
    js = 'const a = `Mit Windows starten`; // Windows\nconst b = "windows_path";\n'
    assert offending(literals(js, "\"'`")) == [(1, "Mit Windows starten")], "the page scan misses or misreads"


def main(root):
    self_check()
    root = pathlib.Path(root)
    found = []
    for folder in ["core/src", "llm/src", "apps/desktop/backend", "apps/desktop/app"]:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in {".cpp", ".h"} or "tests" in path.relative_to(root).parts:
                continue
            for line, text in offending(literals(path.read_text(encoding="utf-8"), '"')):
                found.append(f"{path.relative_to(root)}:{line}: {text}")
    page = root / "apps/desktop/src"
    for path in sorted(page.rglob("*")):
        if path.suffix == ".js":
            texts = literals(path.read_text(encoding="utf-8"), "\"'`")
        elif path.suffix in {".html", ".json"}:
            texts = list(enumerate(path.read_text(encoding="utf-8").splitlines(), 1))
        else:
            continue
        for line, text in offending(texts):
            found.append(f"{path.relative_to(root)}:{line}: {text}")
    for f in found:
        print(f)
    print(f"{len(found)} texts name Windows or the registry")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
