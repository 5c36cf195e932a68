#!/usr/bin/env python3
"""Writes the C source of the benchmark program: a few thousand small functions (about 300 KiB
of code once compiled), with an optional extra statement in one function in the middle, so
that the code behind it shifts while the headers stay the same."""
import sys

FUNCTIONS = 2800


def main() -> None:
    out, patched = sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "--patched"
    lines = ["#include <stdio.h>", "#include <stdlib.h>", "", "volatile int sink;", ""]
    for i in range(FUNCTIONS):
        lines.append(f"__attribute__((noinline)) int f{i}(int a, int b) {{")
        lines.append(f"    int s = a * {i % 97 + 3} + b;")
        lines.append(f"    for (int k = 0; k < (a & 7); ++k) s ^= (s << {i % 5 + 1}) + k * {i % 13 + 1};")
        if patched and i == FUNCTIONS // 2:
            lines.append("    sink = s + 12345;")
        lines.append(f"    if (s > {1000 + i}) s -= b * {i % 11 + 2};")
        lines.append("    return s;")
        lines.append("}")
    lines.append("int main(int argc, char** argv) {")
    lines.append("    int acc = argc;")
    for i in range(FUNCTIONS):
        lines.append(f"    acc += f{i}(acc, {i});")
    lines.append('    printf("%d\\n", acc);')
    lines.append("    return argv == NULL;")
    lines.append("}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
