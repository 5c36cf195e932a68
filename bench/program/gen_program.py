#!/usr/bin/env python3
"""Writes the C source of the benchmark program: a few thousand small functions (about 300 KiB
of code once compiled), with an optional extra statement in one function in the middle, so
that the code behind it shifts while the headers stay the same.

--data adds what real programs have in .rdata and .data: strings, a table of pointers to them
and a table of pointers to functions that some functions are reached through only.
--grow-string makes one of those strings 3 bytes longer, so that the data behind it shifts
(or stays where the alignment padding takes the 3 bytes)."""
import sys

FUNCTIONS = 2800
NAMES = 16
HIDDEN = 8


def main() -> None:
    out, flags = sys.argv[1], set(sys.argv[2:])
    patched, data, grow = "--patched" in flags, "--data" in flags, "--grow-string" in flags
    lines = ["#include <stdio.h>", "#include <stdlib.h>", "", "volatile int sink;", ""]
    if data:
        names = [f"name of entry {k}" + ("..." if grow and k == 3 else "") for k in range(NAMES)]
        lines.append("static const char *const names[] = {" + ", ".join(f'"{n}"' for n in names) + "};")
        lines.append("")
    for i in range(FUNCTIONS):
        lines.append(f"__attribute__((noinline)) int f{i}(int a, int b) {{")
        lines.append(f"    int s = a * {i % 97 + 3} + b;")
        lines.append(f"    for (int k = 0; k < (a & 7); ++k) s ^= (s << {i % 5 + 1}) + k * {i % 13 + 1};")
        if patched and i == FUNCTIONS // 2:
            lines.append("    sink = s + 12345;")
        if data and i % 10 == 0:
            lines.append(f"    sink += names[(s + {i}) % {NAMES}][1];")
        lines.append(f"    if (s > {1000 + i}) s -= b * {i % 11 + 2};")
        lines.append("    return s;")
        lines.append("}")
    if data:
        # Functions reached only through a table: static, never called by name.
        for k in range(HIDDEN):
            lines.append(f"static int hidden{k}(int a) {{ return a * {k + 7} + sink; }}")
        lines.append("static int (*const hidden[])(int) = {" + ", ".join(f"hidden{k}" for k in range(HIDDEN)) + "};")
    lines.append("int main(int argc, char** argv) {")
    lines.append("    int acc = argc;")
    for i in range(FUNCTIONS):
        lines.append(f"    acc += f{i}(acc, {i});")
    if data:
        lines.append(f"    acc += hidden[argc % {HIDDEN}](acc);")
        lines.append('    printf("%s\\n", names[argc % 16]);')
    lines.append('    printf("%d\\n", acc);')
    lines.append("    return argv == NULL;")
    lines.append("}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
