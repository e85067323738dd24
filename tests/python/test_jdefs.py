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
    ("f =: 3 : (,'y')\nf 4", "4"),
    ("f =: 4 : (2 5 $ 'x + y', 'x * y')\n2 f 3", "6"),
    ("t =: 0 : 0\nab\n)\n# t", "3"),
    ("a =: {{)a\nu/\n}}\n+ a 1 2 3", "6"),
    ("c =: {{)c\nu@v\n}}\n(- c +) 5", "_5"),
    ("f =: {{ {{ y * 10 }} y + 1 }}\nf 2", "30"),
])
def test_written_forms(src, display):
    assert shown(src) == display


# A body's names are looked up when it runs, wherever they stand in a sentence.
@pytest.mark.parametrize("src, display", [
    ("f =: 3 : 'y + a'\na =: 10\nf 2", "12"),
    ("f =: 3 : 'a + y'\na =: 10\nf 2", "12"),
    ("f =: {{ y - a }}\na =: 10\nf 2", "_8"),
    ("f =: 3 : '- a'\na =: 10\nf 2", "_10"),
    ("f =: 3 : 'y + - a'\na =: 10\nf 2", "_8"),
    ("f =: 3 : '+/ y , a'\na =: 1 2\nf 3", "6"),
    ("f =: 4 : 'x * y + a'\na =: 10\n2 f 1", "22"),
    ("f =: 3 : 0\nz =. y + a\nz * 2\n)\na =: 10\nf 2", "24"),
    ("f =: 3 : 'y + a'\na =: 10\nf\"0 i. 3", "10 11 12"),
    ("f =: 3 : 'y + a'\na =: 10\nb =: f 1\na =: 20\nb , f 1", "11 21"),
])
def test_names_read_when_the_body_runs(src, display):
    assert shown(src) == display


# A definition standing alone is shown in the form it reads back from.
@pytest.mark.parametrize("src, display", [
    ("3 : 'y + 1'", "3 : 'y + 1'"),
    ("3 : 'y'", "3 : (,'y')"),
    ("3 : (,'y')", "3 : (,'y')"),
    ("4 : 'x, ''it''''s'''", "4 : 'x, ''it''''s'''"),
    ("f =: 3 : 0\n  a =. y   NB. kept\n\na\n)\nf", "3 : 0\n  a =. y   NB. kept\na\n)"),
    ("{{ y + 1 }}", "{{ y + 1 }}"),
    ("f =: {{\n  y\n}}\nf", "{{   y}}"),
    ("1 : 'u/'", "1 : 'u/'"),
    ("{{ u/ }}", "{{ u/ }}"),
])
def test_text_forms(src, display):
    assert shown(src) == display


@pytest.mark.parametrize("src, text", [
    ("f =: {{ y", "parse error: this definition has no closing `}}`"),
    ("f =: 3 : 0\ny", "parse error: this definition's body has no closing `)`"),
    ("f =: 5 : 'y'", "parse error: 5 is not an explicit definition"),
    ("f =: {{)q\ny\n}}", "not supported yet: a direct definition marked `)q` is not supported yet"),
    ("if. 1 do. 2 end.", "parse error: control words are only meaningful inside an explicit definition"),
    ("f =: 4 : 'x + y'\nf 1", "domain error: 4 : '...' has no monadic definition: it names x"),
    ("f =: 3 : 'y'\n1 f 2", "domain error: 3 : '...' has no dyadic definition"),
    ("f =: 3 : 0\n:\nx\n)\nf 1",
     "domain error: 3 : '...' has an empty body: it defines neither a monad nor a dyad"),
    ("f =: 3 : 0\ng =: +\n)\nf 1", "domain error: 3 : '...' ends by naming an entity, and a noun result was required"),
    ("f =: 3 : 'y + a'\nf 2", "value error: undefined name: a"),
    ("f =: 3 : 1", "parse error: an explicit definition takes 0 or a string"),
    ("t =: 0 : 5", "parse error: a noun definition takes 0 or a string"),
    ("f =: 3 : (<1 2)", "parse error: every box of an explicit body holds one line"),
    ("f =: 13 : 0\nif. y do. 1 end.\n)", "parse error: a tacit definition has no control words"),
])
def test_definition_errors(src, text):
    assert failure(src).startswith(text)


# ---- tacit translation

def defined_as(src):
    """The name of the verb that the one definition `f =: ...` makes."""
    head = next(line for line in y.compile("j", src).explain().splitlines() if "verb definition f = " in line)
    return head.split(" = ", 1)[1].split("  [", 1)[0]


@pytest.mark.parametrize("body, arg, form, display", [
    ("+/ y", "1 2 3", "+/", "6"),
    ("y", "7", "]", "7"),
    ("(+/ y) % # y", "1 2 3", "(+/ % #)", "2"),
    ("y * 2", "4", "(n * ])", "8"),
    ("y - 2", "5", "(n -~ ])", "3"),
    ("y < 3", "2", "(n > ])", "1"),
    ("2 - y", "5", "(n - ])", "_3"),
    ("y + y", "4", "+~", "8"),
    ("y + (1 + 1)", "4", "(n + ])", "6"),
    ("(+/ y) - y", "1 2", "(+/ - ])", "2 1"),
    ("((+/ % #) y) - y", "1 3", "(] -~ (+/ % #))", "1 _1"),
    ("5", "0", "(n [ ])", "5"),
    ("10", "0", "a constant verb", "10"),
    ("1", "0", "a constant verb", "1"),
])
def test_tacit_results(body, arg, form, display):
    src = f"f =: 13 : '{body}'"
    assert defined_as(src) == form
    assert shown(f"{src}\nf {arg}") == display


@pytest.mark.parametrize("body, left, right, form, display", [
    ("x + y", 2, 3, "+", "5"),
    ("y - x", 2, 7, "-~", "5"),
    ("y < x", 2, 7, ">", "0"),
    ("x - x", 2, 7, "([ - [)", "0"),
    ("x , +/ y", 2, "3 4", "([ , ([: +/ ]))", "2 7"),
    ("x , y + y", 2, 3, "([ , (] + ]))", "2 6"),
    ("z =. x + y", 2, 3, "+", "5"),
])
def test_tacit_dyads(body, left, right, form, display):
    src = f"f =: 13 : '{body}'"
    assert defined_as(src) == form
    assert shown(f"{src}\n{left} f {right}") == display


# A train on the x side goes last, unless the y side is a train too, or the
# x side has no written form (g below keeps no text of its body).
@pytest.mark.parametrize("prelude, body, form, display", [
    ("", "((+/ % #) y) - y", "(] -~ (+/ % #))", "1 0 _1"),
    ("", "((+/ % #) y) - (# + #) y", "((+/ % #) - (# + #))", "_4"),
    ("", "((+/ % #)\"1 y) - y", "((+/ % #)\"1 - ])", "1 0 _1"),
    ("g =: 3 : 'y + 1'\n", "((g + g) y) - y", "(] -~ (3 : '...' + 3 : '...'))", "3 4 5"),
    ("g =: 3 : ('y + 1';'')\n", "((g + g) y) - y", "((3 : '...' + 3 : '...') - ])", "3 4 5"),
])
def test_tacit_train_order(prelude, body, form, display):
    src = prelude + "f =: 13 : '" + body.replace("'", "''") + "'"
    assert defined_as(src) == form
    assert shown(src + "\nf 1 2 3") == display


def test_tacit_falls_back_to_an_explicit_verb():
    # n is a noun the parse cannot know, so the sentence has no tacit form.
    src = "n =: 1 + 1\nf =: 13 : 'y + n'"
    assert defined_as(src) == "3 : '...'"
    assert shown(src + "\nf 5") == "7"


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
    ("for_boxes", "f =: 3 : 0\nfor_b. y do. r =. b end.\nr ; b_index\n)\nf 'ab';'cd'",
     "+----+-+\n|+--+|1|\n||cd|| |\n|+--+| |\n+----+-+"),
    ("for_empty", "f =: 3 : 0\nk =. 9\nfor_k. '' do. 0 end.\nk\n)\nf 0", "9"),
    ("if_empty_test", "f =: 3 : 'if. do. 1 end.'\nf 0", "1"),
    ("if_no_arm", "f =: 3 : 'if. 0 do. 1 end.'\n$ f 0", "0 0"),
    ("try_alone", "f =: 3 : 0\ntry. 1 + 'a' end.\n)\n$ f 0", "0 0"),
    ("goto_label", "f =: 3 : 0\ni =. 0\nlabel_top.\ni =. i + 1\nif. i < y do. goto_top. end.\ni\n)\nf 5", "5"),
    # an empty loop test holds, as an empty if. test does: the endless loop that break. ends
    ("while_empty_test", "f =: 3 : 0\ni =. 0\nwhile. do.\n i =. i + 1\n if. i = y do. break. end.\nend.\ni\n)\nf 4",
     "4"),
    ("whilst_empty_test", "f =: 3 : 0\ni =. 0\nwhilst. do.\n i =. i + 1\n if. i >: y do. break. end.\nend.\ni\n)\nf 3",
     "3"),
]

# A case of boxes holds when the select value, boxed if it is not, is one of them.
SELECT = "f =: 3 : 0\nselect. y\ncase. 1;2 do. 'small'\ncase. <'ab' do. 'ab'\ncase. 'cd';'e' do. 'cd'\n" \
         "case. 3 4 do. 'list'\ncase. do. 'other'\nend.\n)\n"


@pytest.mark.parametrize("arg, display", [
    ("1", "small"), ("2", "small"), ("<2", "small"), ("3", "other"), ("1 2", "other"),
    ("'ab'", "ab"), ("<'ab'", "ab"), ("'cd'", "cd"), ("'e'", "cd"), ("<'e'", "cd"), ("3 4", "list"),
    ("<3 4", "other"), ("1;2", "other"),
])
def test_select_case_of_boxes(arg, display):
    assert shown(SELECT + "f " + arg) == display


def test_fcase_of_boxes_falls_through():
    src = "f =: 3 : 0\nr =. ''\nselect. y\nfcase. 1;2 do. r =. r , 'a'\ncase. 5 do. r =. r , 'b'\n" \
          "case. do. r =. r , 'c'\nend.\nr\n)\n(f 2) ; f 7"
    assert shown(src) == "+--+-+\n|ab|c|\n+--+-+"


@pytest.mark.parametrize("word, src, display", CONTROL, ids=[c[0] for c in CONTROL])
def test_control_words(word, src, display):
    assert shown(src) == display


@pytest.mark.parametrize("src", [
    "f =: 3 : 'throw.'\nf 0",
    "g =: 3 : 0\ntry. throw. catcht. 5 end.\n)\ng 0",  # never caught by its own definition
    "g =: 3 : 'throw.'\nf =: 3 : 0\ntry. g y catch. 5 end.\n)\nf 0",  # catch. does not take a throw
])
def test_throw_uncaught(src):
    assert failure(src).startswith("uncaught throw: uncaught throw.")


def test_goto_into_a_structure_has_a_note():
    assert failure("f =: 3 : 0\ngoto_a.\nif. 1 do. label_a. end.\n)").endswith(
        "note: a label is a target only on a line of its own in the body, not inside a control structure")


@pytest.mark.parametrize("body, text", [
    ("if. y do. 1 end. end.", "parse error: `end.` has no matching opening word"),
    ("if. y do. 1", "parse error: this block needs a `end.`"),
    ("goto_a.", "parse error: `goto_a.` has no `label_a.` to go to"),
    ("label_a.\nlabel_a.", "parse error: `label_a.` is written twice in this definition"),
    ("goto_a.\nif. 1 do. label_a. end.", "parse error: `goto_a.` has no `label_a.` to go to"),
    ("if. 1 end.", "parse error: `end.` has no matching opening word"),
    ("do.", "parse error: `do.` has no matching opening word"),
    ("catcht.", "parse error: `catcht.` has no matching opening word"),
    ("for. do. 1 end.", "parse error: this control word needs a value"),
    ("select. case. 1 do. 2 end.", "parse error: this control word needs a value"),
    ("for. 1\n2 do. 3 end.", "not supported yet: several sentences where one value is needed is not supported yet"),
    ("assert. y > 0\ny", "not supported yet: the control word `assert.` is not supported yet"),
])
def test_control_word_errors(body, text):
    assert failure(f"f =: 3 : 0\n{body}\n)").startswith(text)


# ---- calls and their limits

def test_recursion():
    assert shown("fact =: 3 : 0\nif. y <: 1 do. 1 else. y * fact y - 1 end.\n)\nfact 10") == "3628800"


def test_recursion_limit_and_note():
    text = failure("r =: 3 : 'r y + 1'\nr 0")
    head = "domain error: explicit definitions called each other more than "
    assert text.startswith(head) and text.split("\n")[0].endswith(" deep")
    assert int(text.split("\n")[0][len(head):-len(" deep")]) > 10000
    assert text.endswith("note: a definition that recurses needs a case that stops")


def test_step_budget_in_a_nested_loop():
    text = failure("f =: 3 : 0\nif. 1 do.\n  while. 1 do. end.\nend.\n)\nf 0")
    assert text.startswith("domain error: a definition branched more than 4194304 times")
    assert text.endswith("note: a loop written with \u2192 needs a branch that leaves it")


def test_adverse_does_not_hide_a_runaway():
    assert shown("(+ :: 0:) 'a'") == "0"
    assert "explicit definitions called each other more than " in failure("f =: 3 : 'f y'\n(f :: 0:) 5")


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
    ("l =: 18!:3 ''\nv__l =: 5\nv_0_ + v__l", "10"),
    ("l =: 18!:3 ''\nl =: 18!:3 ''\n18!:1 ] 1", "+-+-+\n|0|1|\n+-+-+"),
    ("coclass 'k'\nf =: 3 : '18!:5 $0'\ncocurrent 'base'\nf_k_ 0", "+-+\n|k|\n+-+"),
])
def test_locales(src, display):
    assert shown(src) == display


# Each call puts back the locale it began in, whichever level switched.
SWITCHER = "g =: 3 : 0\ncocurrent 'inner'\ny\n)\n"
BOTH = "\n(f 0) , 18!:5 $0"


@pytest.mark.parametrize("src, display", [
    (SWITCHER + "f =: 3 : 0\ng 1\n18!:5 $0\n)" + BOTH, "+----+----+\n|base|base|\n+----+----+"),
    (SWITCHER + "f =: 3 : 0\ncocurrent 'outer'\ng_base_ 1\n18!:5 $0\n)" + BOTH,
     "+-----+----+\n|outer|base|\n+-----+----+"),
    (SWITCHER + "f =: 3 : 0\ng 1\ncocurrent 'outer'\ng_base_ 1\n18!:5 $0\n)" + BOTH,
     "+-----+----+\n|outer|base|\n+-----+----+"),
    ("f =: 3 : 0\ncocurrent 'x'\ncocurrent 'base'\n18!:5 $0\n)" + BOTH, "+----+----+\n|base|base|\n+----+----+"),
    ("h =: 3 : 0\ncocurrent 'err'\n1 + 'a'\n)\nf =: 3 : 0\ntry. h 1 catch. 18!:5 $0 end.\n)" + BOTH,
     "+----+----+\n|base|base|\n+----+----+"),
    ("coclass 'k'\ng =: 3 : 0\ncocurrent 'inner'\n18!:5 $0\n)\nf =: 3 : '(g_k_ 0) , 18!:5 $0'\n"
     "cocurrent 'base'\n(f_k_ 0) , 18!:5 $0", "+-----+-+----+\n|inner|k|base|\n+-----+-+----+"),
])
def test_calls_put_back_their_locale(src, display):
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

SANDBOX = "closed by the sandbox: "
LANGUAGE = "not in the language: "
NOT_YET = "not supported yet: "
SETTINGS = (" is a setting of the reference interpreter's own machinery; rarare honours 9!:10 and 9!:11 "
            "(print precision) and 9!:18 and 9!:19 (comparison tolerance)")

# One row per family and branch of the foreign conjunction that refuses.
FOREIGN = [
    ("0!:100", SANDBOX + "0!:100 runs a script file, which is outside the program"),
    ("1!:3", SANDBOX + "1!:3 reaches the filesystem, which is outside the program"),
    ("2!:55", SANDBOX + "2!:55 reaches the host \u2014 its environment, its shell, its processes, "
                        "which is outside the program"),
    ("6!:0", SANDBOX + "6!:0 reads the clock, which is outside the program"),
    ("15!:0", SANDBOX + "15!:0 calls into a shared library, which is outside the program"),
    ("7!:0", LANGUAGE + "7!:0 measures the reference interpreter's own memory, which rarare does not have"),
    ("9!:25", LANGUAGE + "9!:25" + SETTINGS),
    ("13!:0", LANGUAGE + "13!:0 drives the reference interpreter's debugger, which rarare does not have"),
    ("18!:4", LANGUAGE + "18!:4 is not a foreign the reference defines; `cocurrent` is how a program "
                         "changes locale"),
    ("18!:6", LANGUAGE + "18!:6 answers the interpreter's own name tables, which rarare does not have"),
    ("3!:6", NOT_YET + "the foreign 3!:6 is not supported yet"),
    ("4!:2", NOT_YET + "the foreign 4!:2 is not supported yet"),
    ("5!:3", NOT_YET + "the foreign 5!:3 is not supported yet"),
    ("5!:7", NOT_YET + "the foreign 5!:7 is not supported yet"),
    ("8!:3", NOT_YET + "the foreign 8!:3 is not supported yet"),
    ("9!:1", NOT_YET + "the foreign 9!:1 is not supported yet"),
    ("18!:7", NOT_YET + "the foreign 18!:7 is not supported yet"),
    ("128!:2", NOT_YET + "the foreign 128!:2 is not supported yet"),
    ("10!:0", NOT_YET + "the foreign 10!:0 is not supported yet"),
    ("200!:0", NOT_YET + "the foreign 200!:0 is not supported yet"),
    ("_1!:1", "parse error: a foreign is spelled m!:n, with two whole numbers"),
    ("3!:_1", "parse error: a foreign is spelled m!:n, with two whole numbers"),
    ("1.5!:1", "parse error: a foreign is spelled m!:n, with two whole numbers"),
    ("(1 2)!:1", "parse error: a foreign is spelled m!:n, with two whole numbers"),
    ("1!:+", "parse error: a foreign is spelled m!:n, with two numbers"),
    ("+!:_1", "parse error: a foreign is spelled m!:n, with two numbers"),
    ("_1!:+", "parse error: a foreign is spelled m!:n, with two whole numbers"),
    ("+ T. 0", SANDBOX + "T. starts J's own threads, which rarare does not open"),
    ("+ t. 0", SANDBOX + "t. runs a verb in one of J's thread pools, which rarare does not open"),
]


def first_line(error):
    return str(error.value).split("\n", 1)[0]


@pytest.mark.parametrize("code, text", FOREIGN, ids=[f[0] for f in FOREIGN])
def test_foreign_refusals(code, text):
    with pytest.raises(y.YolError) as e:
        y.compile("j", f"f =: {code}")
    assert first_line(e) == text


def test_computed_foreign_number():
    with pytest.raises(y.YolError) as e:
        y.compile("j", "m =: 2\ng =: m!:1")
    assert first_line(e) == NOT_YET + "a computed foreign number (m!:n) is not supported yet"


PROVIDED = ["1!:1", "1!:2", "3!:0", "3!:1", "3!:2", "3!:3", "3!:4", "3!:5", "4!:0", "4!:1", "4!:55",
            "5!:1", "5!:2", "5!:5", "5!:6", "8!:0", "8!:1", "8!:2", "9!:10", "9!:11", "9!:18", "9!:19",
            "18!:0", "18!:1", "18!:2", "18!:3", "18!:5", "18!:55", "128!:3"]


@pytest.mark.parametrize("code", PROVIDED)
def test_foreign_primitives(code):
    report = y.compile("j", f"f =: {code}").explain()
    stdin = " (reads stdin)" if code == "1!:1" else ""
    assert f"\n    {code} primitive{stdin}  ranks _ _ _\n" in report


def test_foreign_adverb():
    assert "adverb definition f = 5!:0" in y.compile("j", "f =: 5!:0").explain()


def test_sandbox_reaches_nothing_outside(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("do not read me")
    made = tmp_path / "made.txt"
    for src in [f"2!:0 'touch {made}'", f"(<'{made}') 1!:3 <'x'", "6!:0 ''", f"0!:0 <'{secret}'"]:
        with pytest.raises(y.YolError) as e:
            y.compile("j", src)
        assert first_line(e).startswith(SANDBOX)
    for src in [f"1!:1 <'{secret}'", f"'x' 1!:2 <'{made}'"]:
        text = failure(src)
        assert text.startswith(SANDBOX) and "do not read me" not in text
    assert not made.exists()


@pytest.mark.parametrize("src, text", [
    ("1!:1 ] 3", "closed by the sandbox: 1!:1 reads the standard stream 1 only; a file is outside the program"),
    ("1!:1 <'f'", "closed by the sandbox: 1!:1 reads the standard stream 1 only; a file is outside the program"),
    ("1!:1 ] 1.5", "domain error: 1!:1 reads one stream number"),
    ("5 (1!:2) 4", "closed by the sandbox: 1!:2 writes the standard stream 2 only; a file is outside the program"),
    ("1!:2 ] 2", "domain error: 1!:2 has no monadic meaning"),
    ("9!:11 ] 18", "domain error: 9!:11 sets a print precision of 1 to 17 digits, not 18"),
    ("9!:11 ] 0", "domain error: 9!:11 sets a print precision of 1 to 17 digits, not 0"),
    ("9!:11 ] 2.5", "domain error: 9!:11 takes a whole number"),
    ("9!:11 ] 1 2", "rank error: 9!:11 takes one number"),
    ("9!:10 ] 1", "rank error: 9!:10 reads a setting, and is written with an empty argument"),
    ("9!:18 ] 0", "rank error: 9!:18 reads a setting, and is written with an empty argument"),
    ("9!:19 ] 2 ^ _34", "domain error: 9!:19 sets a comparison tolerance from 0 up to but not including "
                        "0.00000000005820766091346741, and 0.00000000005820766091346741 is outside that"),
    ("9!:19 ] 2 3", "rank error: 9!:19 takes one number"),
    ("9!:19 'a'", "domain error: 9!:19 takes one number"),
    ("18!:1 ] 0 1", "rank error: 18!:1 takes a one-item list: `,0` for the named locales, `,1` for the numbered ones"),
    ("18!:1 ] 2", "domain error: 18!:1 knows no locale class 2"),
    ("18!:3 '12'", "domain error: 18!:3 makes a numbered locale from an EMPTY name; a name of digits is not one "
                   "it will make"),
    ("18!:0 'base'", "domain error: 18!:0 takes boxed locale names"),
    ("cocurrent 'a';'b'", "rank error: cocurrent names one locale"),
    ("4!:1 ] 4", "domain error: 4!:1 knows no name class 4"),
    ("4!:1 ] _1", "domain error: 4!:1 knows no name class -1"),
    ("4!:1 'a'", "domain error: 4!:1 takes the name classes to list, as numbers"),
    ("4!:0 ] 1 2", "domain error: 4!:0 takes boxed names"),
])
def test_foreign_run_refusals(src, text):
    assert failure(src).split("\n", 1)[0] == text


@pytest.mark.parametrize("src, display", [
    ("9!:11 ] 3\n1r3 + 0.0", "0.333"),
    ("9!:11 ] 17\n9!:10 ''", "17"),
    ("9!:19 ] 1e_12\n9!:18 $0", "1e_12"),
    ("9!:19 ] 0\n9!:18 ''", "0"),
    ("3!:0 ] 1.5", "8"),
    ("3!:0 ] 1r2", "128"),
    ("3!:0 <1", "32"),
    ("18!:3 <'zeta'\n18!:3 <'alpha'\n18!:1 ] 0", "+-----+----+-+----+\n|alpha|base|z|zeta|\n+-----+----+-+----+"),
    ("18!:2 'base';'z'", "+-+\n|z|\n+-+\n| |\n+-+"),
    ("18!:0 'base';'nope'", "0 _1"),
    ("18!:55 'abc';'never'", "1 1"),
    ("a =: 1\nb =: 2\n4!:1 ] 0", "+-+-+\n|a|b|\n+-+-+"),
    ("q =: 5\ne =: 4!:55 'q';'1x'\ne , 4!:0 <'q'", "1 0 _1"),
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


def test_explain_worked_example_with_values():
    assert y.compile("apl", "{y} + 1").explain([2]) == (
        "source:\n"
        "  {y} + 1\n"
        "parameters: y\n"
        "\n"
        "sentence 1  |  {y} + 1\n"
        "  dyad +  \u2192 scalar integer\n"
        "    + primitive  ranks 0 0 0\n"
        "    x:\n"
        "      {y}  \u2192 scalar integer\n"
        "    y:\n"
        "      const 1  \u2192 scalar integer\n")


LOOP = "f =: 4 : 0\nfor_k. y do.\n  select. k\n  case. 1 do. x =. x + 1\n  fcase. 2 do. continue.\n" \
       "  case. do. break.\n  end.\nend.\ntry. x catch. 0 end.\n)\n2 f {v}"

# The body of f as the report writes it, from the depth of its definition line.
LOOP_BODY = """\
explicit definition 4 : '...'  ranks _ _ _
  arguments x and y; body of 2 sentence(s)
  sentence 1:
    for over items, item in k, index in k_index
      source:
        name y
      body:
        select \u2014 3 case(s), matched with -:
          subject:
            name k
          case 1:
            const 1
          body 1:
            assign x
              dyad +
                + primitive  ranks 0 0 0
                x:
                  name x
                y:
                  const 1
          case 2:
            const 2
          body 2 (falls through):
            continue
          case 3 (default):
          body 3:
            break
  sentence 2:
    try
      body:
        name x
      catch:
        const 0
      catcht:
"""


def indented(text, depth):
    return "".join("  " * depth + line + "\n" for line in text.splitlines())


def test_explain_definition_structure_only():
    assert y.compile("j", LOOP).explain() == (
        "source:\n" + indented(LOOP, 1) +
        "parameters: v\n"
        "values: none supplied \u2014 structure only\n"
        "\n"
        "sentence 1  |  f =: 4 : 0\n"
        "  verb definition f = 4 : '...'  [named at parse time; no runtime work]\n" + indented(LOOP_BODY, 2) +
        "\n"
        "sentence 2  |  2 f {v}\n"
        "  dyad 4 : '...'\n" + indented(LOOP_BODY, 2) +
        "    x:\n"
        "      const 2\n"
        "    y:\n"
        "      {v}\n")


def test_explain_definition_with_values():
    report = y.compile("j", LOOP).explain([[1, 2, 3]])
    assert "values:" not in report
    assert report.endswith("\n  dyad 4 : '...'  \u2192 scalar integer\n" + indented(LOOP_BODY, 2) +
                           "    x:\n      const 2  \u2192 scalar integer\n    y:\n      {v}  \u2192 3 $ integer\n")


def test_explain_excerpts_span_lines_and_diamonds():
    report = y.compile("j", "g =: {{\n  y + 1\n}} \r\nz =: 2\n").explain()
    assert "source:\n  g =: {{\n    y + 1\n  }} \n  z =: 2\n\n" in report
    assert "\nsentence 1  |  g =: {{\n  y + 1\n}}\n" in report
    apl = y.compile("apl", "a\u21901 \u22c4 b\u21902").explain()
    assert "\nsentence 1  |  a\u21901\n" in apl and "\nsentence 2  |  b\u21902\n" in apl


def test_explain_with_values_and_definitions():
    report = y.compile("j", "f =: 3 : 0\ny + 1\n)\nf {a}").explain([4])
    assert "values: none supplied" not in report
    assert "  monad 3 : '...'  \u2192 scalar integer\n" in report
    assert "      arguments y; body of 1 sentence(s)\n" in report
    assert "      {a}  \u2192 scalar integer\n" in report


def test_explain_reports_where_the_run_stopped():
    report = y.compile("j", "nope + 1").explain()
    assert report.endswith("\nthe run stopped here:\nvalue error: undefined name: nope\n  nope + 1\n  ^^^^\n")
