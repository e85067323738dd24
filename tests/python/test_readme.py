"""The README's Python examples run as written, and say what they give.

The ```python blocks run in order in one namespace. A statement whose last line ends with
`# → TEXT` is an expression whose repr must be TEXT, where a … stands for any text;
```sh blocks are not run. A failure names the README line.
"""
import ast
import io
import re
from contextlib import redirect_stdout
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
FENCE = re.compile(r"^```(\w*)\s*$")
CLAIM = re.compile(r"#\s*→\s?(.*)$")


def blocks(text):
    """(language, first line number in the file, source) of each fenced block."""
    found, lang, start, body = [], None, 0, []
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence and lang is None:
            lang, start, body = fence.group(1), number + 1, []
        elif line.rstrip() == "```" and lang is not None:
            found.append((lang, start, "\n".join(body) + "\n"))
            lang = None
        elif lang is not None:
            body.append(line)
    assert lang is None, f"README.md line {start - 1}: a block is not closed"
    return found


def claim_of(lines, stmt):
    """The TEXT of a `# → TEXT` comment after the statement's end, or None."""
    tail = lines[stmt.end_lineno - 1].encode()[stmt.end_col_offset:].decode()
    m = CLAIM.search(tail)
    return m.group(1).rstrip() if m else None


def agrees(got, claim):
    pattern = ".*".join(re.escape(piece) for piece in claim.split("…"))
    return re.fullmatch(pattern, got, re.DOTALL) is not None


def run_block(source, first_line, namespace):
    lines = source.splitlines()
    tree = ast.parse(source, filename="README.md")
    ends = {stmt.end_lineno for stmt in tree.body if claim_of(lines, stmt) is not None}
    for number, line in enumerate(lines, 1):
        assert number in ends or not CLAIM.search(line), \
            f"README.md line {first_line + number - 1}: a `# →` comment that ends no statement"
    for stmt in tree.body:
        where = f"README.md line {first_line + stmt.lineno - 1}"
        claim = claim_of(lines, stmt)
        assert claim is None or isinstance(stmt, ast.Expr), f"{where}: a checked line must be an expression"
        try:
            if claim is None:
                code = compile(ast.Module([stmt], []), where, "exec")
                with redirect_stdout(io.StringIO()):
                    exec(code, namespace)
                continue
            with redirect_stdout(io.StringIO()):
                got = repr(eval(compile(ast.Expression(stmt.value), where, "eval"), namespace))
        except Exception as e:
            pytest.fail(f"{where}: {type(e).__name__}: {e}")
        assert agrees(got, claim), f"{where}: gives {got}, the README says {claim}"


def test_readme_python_blocks_run_and_give_what_they_say():
    found = blocks(README.read_text(encoding="utf-8"))
    python = [(start, src) for lang, start, src in found if lang == "python"]
    assert python, "README.md has no python blocks"
    assert {lang for lang, _, _ in found} <= {"python", "sh", ""}
    checked = sum(claim_of(src.splitlines(), s) is not None
                  for _, src in python for s in ast.parse(src).body)
    assert checked, "no line of the README says what it gives"
    namespace = {"__name__": "readme"}
    for start, src in python:
        run_block(src, start, namespace)


def test_readme_opens_with_the_two_commands():
    text = README.read_text(encoding="utf-8")
    head = text[:text.index("## Example")]
    assert "bash scripts/example.sh" in head and "bash scripts/test.sh" in head


@pytest.mark.parametrize("source, first_line, message", [
    ("1 / 0\n", 10, "README.md line 10: ZeroDivisionError"),
    ("x = 2\nx + 1  # → 4\n", 20, "README.md line 21: gives 3, the README says 4"),
    ("'abc'  # → 'a…'\n", 5, None),
    ("'abc'  # → 'b…'\n", 5, "README.md line 5: gives 'abc'"),
    ("x = 1  # → 1\n", 7, "README.md line 7: a checked line must be an expression"),
    ("x = (1,  # → 1\n     2)\n", 30, "README.md line 30: a `# →` comment that ends no statement"),
])
def test_a_failing_example_names_its_line(source, first_line, message):
    if message is None:
        run_block(source, first_line, {})
        return
    with pytest.raises(BaseException) as e:
        run_block(source, first_line, {})
    assert message in str(e.value)
