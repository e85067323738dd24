"""J explicit definitions from Python: written forms, control words, calls and
their limits, explicit modifiers, tacit translation, locales, streams,
foreign codes and the explain report."""
import pytest

import rarare._yol as y


def quiet(_text):
    pass


def run(src, inp=None):
    """(result, display, printed) of a J program."""
    printed = []
    result, display = y.compile("j", src).run([], printed.append, True, inp=inp)
    return result, display, "".join(printed)


def shown(src):
    return run(src)[1]


def failure(src):
    with pytest.raises(y.YolError) as e:
        y.compile("j", src).run([], quiet, False)
    return str(e.value)


# ---- written forms

@pytest.mark.parametrize("src, display", [
    ("f =: 3 : 0\n  y + 1\n)\nf 4", "5"),
    ("g =: 4 : 0\nx - y\n)\n10 g 3", "7"),
    ("f =: 3 : 'y * 2'\nf 21", "42"),
    ("f =: 4 : 'x * y'\n6 f 7", "42"),
    ("f =: {{ y * 2 }}\nf 21", "42"),
    ("f =: {{ x - y }}\n10 f 4", "6"),
    ("f =: {{)m\n  -y\n}}\nf 3", "_3"),
    ("f =: {{)d\nx + y\n}}\n2 f 1", "3"),
    ("f =: {{)v\ny * 3\n}}\nf 2", "6"),
    ("({{ y + 1 }}) 3", "4"),
    ("f =: 3 : 0\n  - y\n:\n  x - y\n)\n(f 3) + 10 f 3", "4"),
    ("f =: 3 : ('a =. y + 1';'a * 2')\nf 4", "10"),
    ("t =: 0 : 0\nab\n)\n# t", "3"),
])
def test_written_forms(src, display):
    assert shown(src) == display


@pytest.mark.parametrize("src, text", [
    ("f =: {{ y", "parse error: this definition has no closing `}}`"),
    ("f =: 3 : 0\ny", "parse error: this definition's body has no closing `)`"),
    ("f =: 5 : 'y'", "parse error: 5 is not an explicit definition"),
    ("f =: {{)q\ny\n}}", "not supported yet: a direct definition marked `)q` is not supported yet"),
    ("if. 1 do. 2 end.", "parse error: control words are only meaningful inside an explicit definition"),
    ("f =: 4 : 'x + y'\nf 1", "domain error: 4 : '...' has no monadic definition: it names x"),
    ("f =: 3 : 'y'\n1 f 2", "domain error: 3 : '...' has no dyadic definition"),
])
def test_definition_errors(src, text):
    assert failure(src).startswith(text)


# ---- tacit translation

@pytest.mark.parametrize("body, arg, display", [
    ("+/ y", "1 2 3", "6"),
    ("(+/ y) % # y", "1 2 3", "2"),
    ("y - 2", "5", "3"),
    ("y < 3", "2", "1"),
    ("y + y", "4", "8"),
    ("5", "0", "5"),
])
def test_tacit_results(body, arg, display):
    assert shown(f"f =: 13 : '{body}'\nf {arg}") == display


@pytest.mark.parametrize("body, left, right, display", [
    ("x + y", 2, 3, "5"),
    ("y - x", 2, 7, "5"),
    ("x - x", 2, 7, "0"),
])
def test_tacit_dyads(body, left, right, display):
    assert shown(f"f =: 13 : '{body}'\n{left} f {right}") == display


# ---- control words

CONTROL = [
    ("if", "h =: 3 : 'if. y > 0 do. y else. - y end.'\n(h 5) + h _3", "8"),
    ("elseif", "h =: 3 : 0\nif. y = 1 do. 10 elseif. y = 2 do. 20 else. 30 end.\n)\n(h 1) + (h 2) + h 9", "60"),
    ("while", "c =: 3 : 0\ns =. 0\ni =. 0\nwhile. i < y do.\n s =. s + i\n i =. i + 1\nend.\ns\n)\nc 10", "45"),
    ("whilst", "f =: 3 : 0\nwhilst. 0 do. y =. y + 1 end.\ny\n)\nf 1", "2"),
    ("for", "f =: 3 : 0\ns =. 0\nfor. y do. s =. s + 1 end.\ns\n)\nf 5 6 7", "3"),
    ("for_name", "f =: 3 : 0\ns =. 0\nfor_k. y do. s =. s + k * k_index end.\ns\n)\nf 5 6 7", "20"),
    ("select", "f =: 3 : 0\nselect. y\ncase. 1 do. 10\ncase. do. 99\nend.\n)\n(f 1) + f 7", "109"),
    ("fcase", "f =: 3 : 0\nr =. 0\nselect. y\nfcase. 1 do. r =. r + 1\ncase. 2 do. r =. r + 10\nend.\nr\n)\nf 1",
     "11"),
    ("try", "f =: 3 : 0\ntry. 1 + 'a' catch. 7 end.\n)\nf 0", "7"),
    ("catcht", "g =: 3 : 'throw.'\nf =: 3 : 0\ntry. g y catcht. 42 end.\n)\nf 0", "42"),
    ("return", "f =: 3 : 0\ny + 1\nreturn.\n5\n)\nf 1", "2"),
    ("break", "f =: 3 : 0\ni =. 0\nwhile. 1 do.\n i =. i + 1\n if. i > y do. break. end.\nend.\ni\n)\nf 5", "6"),
    ("continue", "f =: 3 : 0\ns =. 0\nfor_k. y do.\n if. k = 2 do. continue. end.\n s =. s + k\nend.\ns\n)\nf 1 2 3",
     "4"),
    ("goto_label", "f =: 3 : 0\ni =. 0\nlabel_top.\ni =. i + 1\nif. i < y do. goto_top. end.\ni\n)\nf 5", "5"),
]


@pytest.mark.parametrize("word, src, display", CONTROL, ids=[c[0] for c in CONTROL])
def test_control_words(word, src, display):
    assert shown(src) == display


def test_throw_uncaught():
    assert failure("f =: 3 : 'throw.'\nf 0").startswith("uncaught throw: uncaught throw.")


@pytest.mark.parametrize("body, text", [
    ("if. y do. 1 end. end.", "parse error: `end.` has no matching opening word"),
    ("if. y do. 1", "parse error: this block needs a `end.`"),
    ("goto_a.", "parse error: `goto_a.` has no `label_a.` to go to"),
    ("label_a.\nlabel_a.", "parse error: `label_a.` is written twice in this definition"),
])
def test_control_word_errors(body, text):
    assert failure(f"f =: 3 : 0\n{body}\n)").startswith(text)


# ---- calls and their limits

def test_recursion():
    assert shown("fact =: 3 : 0\nif. y <: 1 do. 1 else. y * fact y - 1 end.\n)\nfact 10") == "3628800"


def test_recursion_limit_and_note():
    text = failure("r =: 3 : 'r y + 1'\nr 0")
    assert text.startswith("domain error: explicit definitions called each other more than 48 deep")
    assert text.endswith("note: a definition that recurses needs a case that stops")


def test_step_budget_in_a_nested_loop():
    text = failure("f =: 3 : 0\nif. 1 do.\n  while. 1 do. end.\nend.\n)\nf 0")
    assert text.startswith("domain error: a definition branched more than 4194304 times")
    assert text.endswith("note: a loop written with \u2192 needs a branch that leaves it")


def test_adverse_does_not_hide_a_runaway():
    assert shown("(+ :: 0:) 'a'") == "0"
    assert "more than 48 deep" in failure("f =: 3 : 'f y'\n(f :: 0:) 5")


# ---- explicit modifiers

@pytest.mark.parametrize("src, display", [
    ("a =: 1 : 'u/'\n+ a 1 2 3", "6"),
    ("a =: 1 : 'u/ y'\n+ a 4", "4"),
    ("a =: {{ u y }}\n- a 4", "_4"),
    ("a =: {{ m + y }}\n3 a 4", "7"),
    ("c =: {{ u v y }}\n- c - 4", "4"),
    ("c =: 2 : 'u@v'\n(- c +) 5", "_5"),
    ("c =: {{ (u y) + n }}\n(- c 10) 3", "7"),
    ("c =: 2 : 0\nif. m do. v else. v@v end.\n)\n(1 c -) 5", "_5"),
])
def test_explicit_modifiers(src, display):
    assert shown(src) == display


# ---- locales

@pytest.mark.parametrize("src, display", [
    ("cocurrent 'abc'\nv =: 5\ncocurrent 'base'\nv_abc_", "5"),
    ("f_q_ =: 3 : 'v =: y'\nf_q_ 7\nv_q_", "7"),
    ("f =: 3 : 0\ncocurrent 'elsewhere'\ny\n)\nf 1\n18!:5 $0", "+----+\n|base|\n+----+"),
    ("n =: 18!:3 $0\nn", "+-+\n|0|\n+-+"),
    ("18!:1 ] 0", "+----+-+\n|base|z|\n+----+-+"),
])
def test_locales(src, display):
    assert shown(src) == display


def test_numbered_locale_that_does_not_exist():
    assert failure("v_7_").startswith("value error: there is no locale 7, so v_7_ names nothing")


# ---- streams

def test_echo_and_write_stream():
    assert run("echo 5\n6")[1:] == ("6", "5\n")
    assert run("x =: 5 (1!:2) 2\nx")[1:] == ("5", "5\n")


def test_read_stream_through_inp():
    lines = iter(["first line", "second"])
    assert run("a =: 1!:1 ] 1\nb =: 1!:1 ] 1\nb", inp=lambda: next(lines))[0] == "second"


def test_read_stream_without_inp():
    assert failure("1!:1 ] 1").startswith(
        "value error: this expression reads input, and this run has no input source attached")


# ---- foreign codes

LANG9 = ("9!:2 is a setting of the reference interpreter's own machinery; rarare honours 9!:10 and 9!:11 "
         "(print precision) and 9!:18 and 9!:19 (comparison tolerance)")

FOREIGN = [
    ("0!:0", "closed by the sandbox: 0!:0 runs a script file, which is outside the program"),
    ("1!:3", "closed by the sandbox: 1!:3 reaches the filesystem, which is outside the program"),
    ("2!:0", "closed by the sandbox: 2!:0 reaches the host \u2014 its environment, its shell, its processes, "
             "which is outside the program"),
    ("6!:0", "closed by the sandbox: 6!:0 reads the clock, which is outside the program"),
    ("15!:0", "closed by the sandbox: 15!:0 calls into a shared library, which is outside the program"),
    ("7!:0", "not in the language: 7!:0 measures the reference interpreter's own memory, which rarare does not have"),
    ("9!:2", "not in the language: " + LANG9),
    ("13!:0", "not in the language: 13!:0 drives the reference interpreter's debugger, which rarare does not have"),
    ("18!:4", "not in the language: 18!:4 is not a foreign the reference defines; `cocurrent` is how a program "
              "changes locale"),
    ("18!:6", "not in the language: 18!:6 answers the interpreter's own name tables, which rarare does not have"),
    ("+ T. 0", "closed by the sandbox: T. starts J's own threads, which rarare does not open"),
    ("+ t. 0", "closed by the sandbox: t. runs a verb in one of J's thread pools, which rarare does not open"),
    ("9!:0", "not supported yet: the foreign 9!:0 is not supported yet"),
    ("200!:0", "not supported yet: the foreign 200!:0 is not supported yet"),
]


@pytest.mark.parametrize("code, text", FOREIGN, ids=[f[0] for f in FOREIGN])
def test_foreign_refusals(code, text):
    with pytest.raises(y.YolError) as e:
        y.compile("j", f"f =: {code}")
    assert str(e.value).startswith(text)


@pytest.mark.parametrize("src, text", [
    ("1!:1 ] 3", "closed by the sandbox: 1!:1 reads the standard stream 1 only; a file is outside the program"),
    ("1!:1 <'f'", "closed by the sandbox: 1!:1 reads the standard stream 1 only; a file is outside the program"),
    ("5 (1!:2) 4", "closed by the sandbox: 1!:2 writes the standard stream 2 only; a file is outside the program"),
    ("9!:11 ] 18", "domain error: 9!:11 sets a print precision of 1 to 17 digits, not 18"),
])
def test_foreign_run_refusals(src, text):
    assert failure(src).startswith(text)


@pytest.mark.parametrize("src, display", [
    ("9!:11 ] 3\n1r3 + 0.0", "0.333"),
    ("9!:19 ] 1e_12\n9!:18 $0", "1e_12"),
    ("3!:0 ] 1.5", "8"),
])
def test_settings(src, display):
    assert shown(src) == display


# ---- explain

def test_explain_worked_example():
    assert y.compile("j", "{y} + 1").explain() == (
        "source:\n"
        "  {y} + 1\n"
        "parameters: y\n"
        "values: none supplied \u2014 structure only\n"
        "\n"
        "sentence 1  |  {y} + 1\n"
        "  dyad +\n"
        "    + primitive  ranks 0 0 0\n"
        "    x:\n"
        "      {y}\n"
        "    y:\n"
        "      const 1\n")


def test_explain_with_values_and_definitions():
    report = y.compile("j", "f =: 3 : 0\ny + 1\n)\nf {a}").explain([4])
    assert "values: none supplied" not in report
    assert "  monad 3 : '...'  \u2192 scalar integer\n" in report
    assert "      arguments y; body of 1 sentence(s)\n" in report
    assert "      {a}  \u2192 scalar integer\n" in report


def test_explain_reports_where_the_run_stopped():
    report = y.compile("j", "nope + 1").explain()
    assert report.endswith("\nthe run stopped here:\nvalue error: undefined name: nope\n  nope + 1\n  ^^^^\n")
