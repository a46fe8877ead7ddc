#!/usr/bin/env python3
"""Compiles every ```cpp block of a README (each a whole source file) as a user's
compiler would, so that what the README shows compiles as shown.

    readme_examples.py README COMPILER [FLAG...]
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def blocks(text):
    """(line number, source) of each ```cpp block."""
    for match in re.finditer(r"^```cpp\n(.*?)^```$", text, re.M | re.S):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


def main():
    readme, compiler, flags = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    found = list(blocks(readme.read_text(encoding="utf-8")))
    if not found:
        sys.exit(f"{readme} holds no ```cpp block")
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for line, source in found:
            path = Path(tmp) / f"readme_line_{line}.cpp"
            path.write_text(source, encoding="utf-8")
            done = subprocess.run([compiler, *flags, str(path)], capture_output=True, text=True)
            if done.returncode != 0:
                failed += 1
                print(f"{readme}:{line}: this block does not compile:\n{done.stderr}")
    print(f"{len(found) - failed} of {len(found)} C++ blocks of {readme} compile with {compiler}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
