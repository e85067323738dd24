"""Text primitives of both languages: base value and antibase, binary digits,
and APL decode and encode — values, element types and every refusal."""
import pytest

import rarare._yol as y


def run(lang, src, **kw):
    return y.compile(lang, src, **kw).run([], print, True)


def display(lang, src, **kw):
    return run(lang, src, **kw)[1]


def error_of(lang, src, **kw):
    with pytest.raises(y.YolError) as e:
        run(lang, src, **kw)
    return str(e.value).split("\n")[0]


# J sentence, display, type code of the result (1 boolean, 4 integer, 8 float,
# 16 complex, 64 extended, 128 rational).
J_BASES = [
    ("2 #. 1 0 1", "5", 4),
    ("#. 1 0 1", "5", 4),
    ("#. 0$0", "0", 4),
    ("10 10 10 #. 1 2 3", "123", 4),
    ("2 2 2 #. 1", "7", 4),
    ("3 #. 1 2", "5", 4),
    ("0 10 #. 4 5", "45", 4),
    ("#. 64 $ 1", "1.84467e19", 8),
    ("#. 64 $ 1x", "18446744073709551615", 64),
    ("10 #. 1r2 1r4", "21r4", 128),
    ("2 #. 1r2 1", "2", 64),
    ("2.5 #. 1 1", "3.5", 8),
    ("2 #. 1.0 1", "3", 8),
    ("1 _ #. 0 5", "5", 8),
    ("1 1 #. _. 1", "_.", 8),
    ("0j1 #. 1 1", "1j1", 16),
    ("1j1 #. 1 1", "2j1", 16),
    ("0j1 #. 0j1 1", "0", 4),
    ("2 #. 0$0", "0", 4),
    ("(0$0) #. 5", "0", 8),
    ("2 #. 2 3 $ 1 0 1 1 1 1", "5 7", 4),
    ("2 2 2 #: 5", "1 0 1", 4),
    ("10 10 #: 123", "2 3", 4),
    ("0 10 #: 123", "12 3", 4),
    ("2 2 #: _1", "1 1", 4),
    ("_2 _2 #: 3", "0 _1", 4),
    ("2 #: 5.0", "1", 4),
    ("2 #: 5.5", "1.5", 8),
    ("0.5 #: 1.25", "0.25", 8),
    ("1 #: 0.9999999999999999", "0", 8),
    ("10 #: 7r2", "7r2", 128),
    ("2 2 #: 5r2", "1 1r2", 128),
    ("0 #: _", "_", 8),
    ("$ (0$0) #: 7", "0", 4),
    ("2 #: 3j0", "1", 4),
    ("24 60 60 #: 3661 7200", "1 1 1\n2 0 0", 4),
    ("100000 100000 #: 123456789x", "1234 56789", 4),
    ("#: 5", "1 0 1", 1),
    ("#: 0", "0", 1),
    ("#: 1 2 3", "0 1\n1 0\n1 1", 1),
    ("#: _1", "1", 1),
    ("#: _5", "0 1 1", 1),
    ("#: _8", "1 0 0 0", 1),
    ("#: 5x", "1 0 1", 64),
    ("#: 5.0", "1 0 1", 4),
    ("#: 5.5", "1 0 1.5", 8),
    ("#: 5r2", "1 1r2", 128),
    ("#: 4r2", "1 0", 4),
    ("#: _. 1", "_.\n 1", 8),
    ("#: 3j1", "0 _1j1", 16),
    ("$ #: 0$0", "0 0", 4),
    ("3!:0 #: 0$0", "1", 4),
    ("3!:0 #: ''", "2", 4),
    ("+/ #: 2^100x", "1", 64),
    ("#: _1e20", "0 1 0 1 0 0 1 0 1 0 0 0 0 1 1 1 0 0 0 1 0 1 0 0 0 0 1 1 1 0 1 0 0 1 0 1 0 0 1 1 1 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", 8),
]


@pytest.mark.parametrize("src,text,code", J_BASES)
def test_j_bases(src, text, code):
    assert display("j", src) == text
    assert display("j", f"3!:0 ({src})") == str(code)


J_BASE_ERRORS = [
    ("(,2) #. 1 0 1", "length error: 1 radices for 3 digits"),
    ("1 1 #. _ __", "NaN error: this weighted sum has no value"),
    ("2 2 #. 0$0", "length error: 2 radices for 0 digits"),
    ("2 #. 0$<1", "domain error: decode reads digits of a kind the radices cannot"),
    ("'a' #. 1 2", "domain error: decode needs numeric data"),
    ("2 #. 'ab'", "domain error: decode needs numeric data"),
    ("2 2 #: _", "NaN error: `_` has no digits in this base"),
    ("2 2 #: __", "NaN error: `__` has no digits in this base"),
    ("2 #: 'a'", "domain error: encode needs numeric data"),
    ("#: _", "domain error: cannot encode an infinite value"),
    ("#: _.", "domain error: cannot encode a value with no digits"),
    ("#: 'a'", "domain error: encode needs numeric data"),
    # binary digits are counted against the ceiling before the table is built
    ("#: (2^23) $ 1e300", "limit error: a result of 8363442176 elements is past the 4294967296-element ceiling"),
    ("#: (2^20) $ 1e300", "limit error: a result of 16726884352 bytes is past the 4294967296-byte ceiling"),
    ("#: (2^20) $ _1e300 0.5", "limit error: a result of 16726884352 bytes is past the 4294967296-byte ceiling"),
]


@pytest.mark.parametrize("src,msg", J_BASE_ERRORS)
def test_j_base_errors(src, msg):
    assert error_of("j", src) == msg


# APL sentence, display.
APL_BASES = [
    ("10⊥1 2 3", "123"),
    ("2⊥1 0 1", "5"),
    ("0 10⊥4 5", "45"),
    ("⍴(2 3⍴10)⊥3 4⍴1", "2 4"),
    ("10 10 10⊥5", "555"),
    ("(2 0⍴0)⊥⍳0", "0 0"),
    ("'ab'⊥⍳0", "0"),
    ("10⊥1.5 2", "17"),
    ("2 2 2⊤5", "1 0 1"),
    ("10 10⊤123", "2 3"),
    ("0 2⊤5", "2 1"),
    ("2 2⊤¯1", "1 1"),
    ("⍴(3 2⍴10)⊤1 2 3 4", "3 2 4"),
    ("(3 2⍴10 2)⊤5 6", "0 0\n1 1\n\n0 0\n0 1\n\n5 6\n1 0"),
    ("1⊤0.9999999999999999", "0"),
    ("⍴(2 2⍴2)⊤⍳0", "2 2 0"),
]


@pytest.mark.parametrize("src,text", APL_BASES)
def test_apl_bases(src, text):
    assert display("apl", src) == text


def test_apl_encode_exact_digits():
    assert run("apl", "1⊤0.9999999999999999", encode_digits="exact")[0] == 0.9999999999999999


APL_BASE_ERRORS = [
    ("(2 3⍴10)⊥4 3⍴1", "length error: 3 radices for 4 digits"),
    ("'a'⊥1 2", "domain error: decode needs numeric data"),
    ("2⊤'a'", "domain error: encode needs numeric data"),
    ("⊥1 2", "domain error: ⊥ has no monadic meaning"),
]


@pytest.mark.parametrize("src,msg", APL_BASE_ERRORS)
def test_apl_base_errors(src, msg):
    assert error_of("apl", src) == msg


# ---- execute and numbers from text

J_EXECUTE = [
    ("\". '1 + 2'", "3"),
    ("$ \". ''", "0"),
    ("3!:0 \". ''", "1"),
    ("$ \". 'a =: 5'", "0"),
    ("\". 'a =: 5'\na", "5"),
    ("\". 'a =. 5'\na + 1", "6"),
    ("$ \". 'f =: +'", "0"),
    ("$ \". ' nosuchname '", "0"),
    ("\". 2 3 $ '1 23 4'", "1 2\n3 4"),
    ("f =: 3 : 0\n\". 'k =. 6'\nk * 2\n)\nf 0", "12"),
    ("0 \". '1 2 abc'", "1 2 0"),
    ("3!:0 (0 \". '1 0')", "1"),
    ("# $ 0 \". '5'", "0"),
    ("$ 0 \". '   '", "0"),
    ("$ 0 \". ''", "0"),
    ("3!:0 (0.5 \". '1 2')", "4"),
    ("0.5 \". '1 q'", "1 0.5"),
    ("0 \". '1e3 2r3 _4'", "1000 2r3 _4"),
    ("0 \". 2 3 $ '1 2 x'", "1 2\n0 0"),
    # the program's verbs, defined by it or by an earlier fragment
    ("h =: +\n\". 'h 5'", "5"),
    ("h =: -\n\". '3 h 5'", "_2"),
    ("f =: 3 : 0\ng =. *:\n\". 'g y'\n)\nf 4", "16"),
    ("\". 'k =: >:'\n\". 'k 1'", "2"),
    # and its adverbs and conjunctions, primitive and explicit
    ("a =: /\n\". '+ a 1 2 3'", "6"),
    ("c =: 2 : 'u@v'\n\". '- c + 5'", "_5"),
    ("a =: 1 : 0\nu/ y\n)\n\". '* a 1 2 3 4'", "24"),
    ("\". 'q =: {{ u~ }}'\n\". '- q 3'", "0"),
    ("g =: 3 : 0\n\". 'y =. 2 * y'\n\". 'y'\n)\n\". 'h =: g'\n\". 'h 4'", "8"),
]


@pytest.mark.parametrize("src,text", J_EXECUTE)
def test_j_execute(src, text):
    assert display("j", src) == text


def test_apl_execute_value_and_assignment():
    assert display("apl", "⍎'1+2'") == "3"
    assert display("apl", "⍎'1 2 3'") == "1 2 3"


@pytest.mark.parametrize("src,text", [
    ("H←{⍵+1} ⋄ ⍎'H 5'", "6"),
    ("H←{⍺×⍵} ⋄ ⍎'3 H 5'", "15"),
    ("H←+/ ⋄ ⍎'H ⍳4'", "10"),
    ("op←{⍺⍺ ⍵} ⋄ ⍎'-op 5'", "¯5"),
    ("∇r←F x\nr←x×2\n∇\n⍎'F 7'", "14"),
])
def test_apl_execute_sees_functions(src, text):
    assert display("apl", src) == text


def nested(src, lang="j"):
    with pytest.raises(y.YolError) as e:
        run(lang, src)
    return str(e.value)


EXECUTE_ERRORS = [
    ("j", "\". 'nosuchname + 1'",
     "value error: in the executed string: undefined name: nosuchname\n  \". 'nosuchname + 1'\n  ^^^^^^^^^^^^^^^^^^^\n"
     "note: value error: undefined name: nosuchname\n  nosuchname + 1\n  ^^^^^^^^^^"),
    ("j", "\". '1 +'",
     "parse error: in the executed string: syntax error\n  \". '1 +'\n  ^^^^^^^^\nnote: parse error: syntax error\n  1 +\n  ^^^"),
    ("j", "\". '{x} + 1'",
     "domain error: an executed string cannot take host data: `{name}` has nothing to bind to\n  \". '{x} + 1'\n  ^^^^^^^^^^^^"),
    ("j", "\". 1 2", "domain error: execute reads a character list\n  \". 1 2\n  ^^^^^^"),
    # the sandbox holds inside executed text
    ("j", "\". '1!:1 <''/etc/passwd'''",
     "closed by the sandbox: in the executed string: 1!:1 reads the standard stream 1 only; a file is outside the program\n"
     "  \". '1!:1 <''/etc/passwd'''\n  ^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
     "note: closed by the sandbox: 1!:1 reads the standard stream 1 only; a file is outside the program\n"
     "  1!:1 <'/etc/passwd'\n  ^^^^^^^^^^^^^^^^^^^"),
    ("j", "\". '\". ''nope 1'''",
     "value error: in the executed string: in the executed string: undefined name: nope\n  \". '\". ''nope 1'''\n  ^^^^^^^^^^^^^^^^^^\n"
     "note: value error: in the executed string: undefined name: nope\n  \". 'nope 1'\n  ^^^^^^^^^^^\n"
     "note: value error: undefined name: nope\n  nope 1\n  ^^^^"),
    ("j", "1 2 \". '1'", "rank error: the stand-in for an unreadable word is one value\n  1 2 \". '1'\n  ^^^^^^^^^^"),
    ("j", "'a' \". '1'", "domain error: the stand-in for an unreadable word is a number\n  'a' \". '1'\n  ^^^^^^^^^^"),
    ("j", "0 \". 1 2", "domain error: reading numbers from text needs characters\n  0 \". 1 2\n  ^^^^^^^^"),
    ("apl", "⍎''", "value error: the executed string yielded no value\n  ⍎''\n  ^^^"),
    ("apl", "⍎'F←{⍵}'", "value error: the executed string yielded no value\n  ⍎'F←{⍵}'\n  ^^^^^^^^"),
    ("apl", "⍎'÷0'",
     "domain error: in the executed string: zero has no reciprocal\n  ⍎'÷0'\n  ^^^^^\nnote: domain error: zero has no reciprocal\n  ÷0\n  ^^"),
]


@pytest.mark.parametrize("lang,src,msg", EXECUTE_ERRORS)
def test_execute_errors(lang, src, msg):
    assert nested(src, lang) == msg



# ---- word formation and the sequential machine

# Text as J source, the words it gives as a J boxed list.
WORDS = [
    ("'x =: 1 2 3'", "(,'x');'=:';'1 2 3'"),
    ("'1 2 a'", "'1 2';,'a'"),
    ("'1',TAB,'2'", "(,'1');,'2'"),
    ("'+/ % #'", "(,'+');(,'/');(,'%');,'#'"),
    ("'a. b: c.:'", "'a.';'b:';'c.';,':'"),
    ("'2:'", "(,'2');,':'"),
    ("'it''s'' '''''", "'it';'''s''';''''''"),
    ("'NB. hi',LF,'y'", "'NB. hi';(,LF);,'y'"),
    ("'a'", ",<,'a'"),
    ("'_1 2e3 4j5 x_y1.'", "'_1 2e3 4j5';'x_y1.'"),
    ("'1 _ ab'", "'1 _';'ab'"),
    ("'a.:b'", "'a.';(,':');,'b'"),
    ("'{ { } }'", "(,'{');(,'{');(,'}');,'}'"),
]


@pytest.mark.parametrize("text,expected", WORDS)
def test_words(text, expected):
    src = f"TAB =: 9 {{ a.\nLF =: 10 {{ a.\n(;: {text}) -: {expected}"
    assert display("j", src) == "1"


def test_words_of_a_matrix_are_framed_row_by_row():
    assert display("j", "$ ;: 2 5 $ 'a b c'") == "2 3"


def test_words_of_nothing_are_an_empty_list_of_boxes():
    for text in ["''", "'   '", "0$0", "TAB"]:
        assert display("j", f"TAB =: 9 {{ a.\n(3!:0 ; $) ;: {text}") == "+--+-+\n|32|0|\n+--+-+"


# A word machine over spaces (class 0) and the rest (class 1): state 0 between
# words, state 1 inside one.
M = "(2 2 2 $ 0 0 1 1 0 3 1 0)"
MAP = "(' ' ~: a.)"
SEQ = [
    (f"(0;{M};{MAP}) ;: 'ab cd  e'", "(0;{M};{MAP})", "'ab';'cd';,'e'"),
    (f"(1;{M};{MAP}) ;: 'ab cd  e'", "", "'abcde'"),
    (f"(2;{M};{MAP}) ;: 'ab cd  e'", "", "3 2 $ 0 2 3 2 7 1"),
    (f"(3;{M};{MAP}) ;: 'ab cd  e'", "", "2 2 2"),
    (f"(4;{M};{MAP}) ;: 'ab cd  e'", "", "3 3 $ 0 2 2 3 2 2 7 1 2"),
    (f"(5;{M};{MAP}) ;: 'ab cd'", "", "5 6 $ 0 _1 0 1 1 1 1 0 1 1 1 0 2 0 1 0 0 3 3 _1 0 1 1 1 4 3 1 1 1 0"),
    (f"((5 0);{M};{MAP}) ;: 'ab'", "", "2 6 $ 0 _1 0 1 1 1 1 0 1 1 1 0"),
    (f"(0;{M}) ;: 0 1 1 0 1", "", "(1 1);(,1)"),
    (f"(0;{M};'') ;: 0 1 1 0 1.0", "", "(1 1);(,1)"),
    (f"(0;{M};'';'') ;: 0 1 1 0 1", "", "(1 1);(,1)"),
    # a final class closes the open word through the table
    (f"(2;{M};'';0 _1 0 0) ;: 0 1 1", "", "1 2 $ 1 2"),
    (f"(5;{M};'';0 _1 0 0) ;: 1", "", "2 6 $ 0 _1 0 1 1 1 1 0 1 0 0 3"),
    # code 6 stops at once: the open word is not emitted
    ("(2;(2 2 2 $ 0 0 1 1 0 6 1 0)) ;: 1 1 0 1", "", "0 2 $ 0"),
    # a start inside y, and a word already open there
    (f"(2;{M};'';2 _1 0 _1) ;: 1 1 0 1", "", "1 2 $ 3 1"),
    (f"(2;{M};'';2 1 1 _1) ;: 1 1 1 0", "", "1 2 $ 1 2"),
    (f"(2;{M};'';4 _1 0 _1) ;: 1 1 1 0", "", "0 2 $ 0"),
    (f"$ (5;{M};'') ;: ''", "", "0 6"),
    (f"$ (0;{M}) ;: 0$0", "", ",0"),
]


@pytest.mark.parametrize("src,_unused,expected", SEQ)
def test_sequential_machine(src, _unused, expected):
    assert display("j", f"({src}) -: {expected}") == "1"


SEQ_ERRORS = [
    (f"0 ;: 'ab'", "domain error: a sequential machine is a boxed description"),
    (f"(<0) ;: 'ab'", "domain error: a sequential machine is 2 to 4 boxes: f ; s ; m ; ijrd"),
    (f"(0;{M};'';'';'') ;: 1", "domain error: a sequential machine is 2 to 4 boxes: f ; s ; m ; ijrd"),
    (f"(2 2 $ 0;{M};'';'') ;: 1", "domain error: a sequential machine is 2 to 4 boxes: f ; s ; m ; ijrd"),
    (f"('a';{M}) ;: 1", "domain error: a sequential machine's result form is whole numbers"),
    (f"((0$0);{M}) ;: 1", "domain error: a sequential machine needs a result form"),
    (f"(6;{M}) ;: 1", "domain error: 6 is not a result form of 0 to 5"),
    (f"(_1;{M}) ;: 1", "domain error: -1 is not a result form of 0 to 5"),
    ("(0;2 2 $ 0) ;: 1", "rank error: a sequential machine's transition table is shaped p q 2"),
    ("(0;2 2 2 $ 0.5) ;: 1", "domain error: a transition table is whole numbers"),
    (f"(0;{M};'';'abcd') ;: 1", "domain error: a sequential machine's starting values is whole numbers"),
    (f"(0;{M};'';0 _1 0) ;: 1", "length error: a sequential machine starts from four values: i j r d"),
    (f"(0;{M};'a') ;: 'ab'", "domain error: a sequential machine's map is whole numbers"),
    (f"(0;{M};{MAP}) ;: 1 0", "domain error: a sequential machine's map reads characters, and this argument is numeric"),
    (f"(0;{M};1 0 1) ;: 'ab'", "length error: a sequential machine's map has 256 entries, not 3"),
    (f"(0;{M};'') ;: 'ab'", "domain error: a sequential machine over characters needs a map"),
    (f"(0;{M}) ;: 0.5", "domain error: a sequential machine over characters needs a map"),
    (f"(0;{M}) ;: 0 2", "domain error: state 0 and class 2 are outside a 2 by 2 table"),
    ("(0;2 2 2 $ 5 0) ;: 0 1", "domain error: state 5 and class 1 are outside a 2 by 2 table"),
    ("(0;1 1 2 $ 0 2) ;: 0", "domain error: a sequential machine ended a word before one had begun"),
    ("(0;1 1 2 $ 0 7) ;: 0", "domain error: 7 is not a sequential machine output code"),
    ("(0;1 1 2 $ 0 4) ;: 0",
     "not supported yet: a sequential machine's vector output (codes 4 and 5) is not supported yet"),
    # the start must lie in y: 0 <= i <= n and -1 <= j <= i
    (f"(0;{M};'';_1 _1 0 _1) ;: 0 1",
     "domain error: a sequential machine starts at position -1 with word start -1; it needs 0 <= i <= 2 and -1 <= j <= i"),
    (f"(0;{M};'';3 _1 0 _1) ;: 0 1",
     "domain error: a sequential machine starts at position 3 with word start -1; it needs 0 <= i <= 2 and -1 <= j <= i"),
    (f"(0;{M};'';1 2 0 _1) ;: 0 1",
     "domain error: a sequential machine starts at position 1 with word start 2; it needs 0 <= i <= 2 and -1 <= j <= i"),
    (f"(0;{M};'';0 _5 0 _1) ;: 0 1",
     "domain error: a sequential machine starts at position 0 with word start -5; it needs 0 <= i <= 2 and -1 <= j <= i"),
    ("(0;{M}) ;: 'a'".replace("{M}", M), "domain error: a sequential machine over characters needs a map"),
    (f"(0;{M};{MAP}) ;: 'a',u: 300", "domain error: 300 is outside a map of 256 entries"),
    (";: 1 2", "domain error: words reads a character list"),
    (";: 'a''b'", "parse error: a word list ends inside a string"),
]


@pytest.mark.parametrize("src,msg", SEQ_ERRORS)
def test_sequential_machine_errors(src, msg):
    assert error_of("j", src) == msg


def test_words_refuse_characters_past_a_byte():
    k = y.compile("j", ";: {t}")
    with pytest.raises(y.YolError) as e:
        k.run(["abλ"], print, True)
    assert str(e.value).split("\n")[0] == "domain error: words reads bytes, and 955 is no byte"


# ---- Unicode conversions, character classes and name classes

J_UNICODE = [
    ("3 u: u: 65 97", "65 97"),
    ("3 u: u: _1", "65535"),
    ("u: 'abc'", "abc"),
    ("3 u: 2 2 $ 'abcd'", "97  98\n99 100"),
    ("3 u: 1 u: u: 321", "65"),
    ("3 u: 10 u: 128512", "128512"),
    ("3 u: 9 u: 65 66", "65 66"),
    ("3 u: 8 u: u: 8364", "226 130 172"),
    ("3 u: 8 u: u: 233 8364", "195 169 226 130 172"),
    ("3 u: 8 u: 195 169 { a.", "195 169"),
    ("3 u: 8 u: u: 233", "233"),
    ("3 u: 8 u: 8364", "226 130 172"),
    ("3 u: 9 u: 195 169 { a.", "233"),
    ("$ 10 u: 2 2 $ 65 66", "2 2"),
    ("3 u: 6 u: 65 0 0 216 { a.", "65 65533"),
    ("7 u: 65 66", "AB"),
    ("3 u: 4 u: _1", "65535"),
    ("$ 3 u: ''", "0"),
    ("3!:0 (3 u: '')", "4"),
    ("3!:0 (5 u: 0$0)", "2"),
    # round trips
    ("(u: 3 u: x) -: x =. u: 0 65 255 256 8364 65535", "1"),
    ("(9 u: 8 u: x) -: x =. 10 u: 65 233 8364 128512 1114111", "1"),
    ("(3 u: 9 u: 8 u: 10 u: 128512) -: ,128512", "1"),
]


@pytest.mark.parametrize("src,text", J_UNICODE)
def test_j_unicode(src, text):
    assert display("j", src) == text


UNICODE_ERRORS = [
    ("j", "u: 65536", "domain error: 65536 is not a Unicode codepoint"),
    ("j", "u: _65537", "domain error: -65537 is not a Unicode codepoint"),
    ("j", "u: 55296", "domain error: 55296 is not a Unicode codepoint"),
    ("j", "u: 1.5", "domain error: a codepoint must be an integer"),
    ("j", "9 u: _1", "domain error: 4294967295 is not a Unicode codepoint"),
    ("j", "9 u: 192 128 { a.", "domain error: form 9 reads UTF-8, and these bytes are not"),
    ("j", "9 u: 237 160 128 { a.", "domain error: form 9 reads UTF-8, and these bytes are not"),
    ("j", "6 u: 65 0 0 { a.", "length error: form 6 reads bytes two at a time"),
    ("j", "6 u: u: 300 0", "domain error: form 6 reads bytes, and these are wider"),
    ("j", "7 u: 70000", "not supported yet: a code form 7 writes as a surrogate pair is not supported yet"),
    ("j", "7 u: _5", "domain error: form 7 reads a code, and a negative one names no character"),
    ("j", "7 u: 55296", "domain error: 55296 is not a Unicode codepoint"),
    ("j", "7 u: 0 0 $ 65", "rank error: form 7 converts an atom or a list"),
    ("j", "0 u: 'a'", "domain error: 0 is not a conversion form"),
    ("j", "11 u: 'a'", "domain error: 11 is not a conversion form"),
    ("j", "1 2 u: 'a'", "rank error: a conversion form is one number"),
    ("j", "2.5 u: 'a'", "domain error: a conversion form is an integer"),
    ("j", "1 u: 1 2", "domain error: form 1 converts characters, not numbers"),
    ("j", "3 u: 1 2", "domain error: form 3 converts characters to codepoints"),
    ("j", "4 u: 'a'", "domain error: form 4 converts numbers, not characters"),
    ("apl", "⎕UCS ¯1", "domain error: -1 is not a Unicode codepoint"),
    ("apl", "⎕UCS 1114112", "domain error: 1114112 is not a Unicode codepoint"),
    ("apl", "⎕UCS 65.5", "domain error: a codepoint must be an integer"),
    ("apl", "⎕CC 11", "domain error: 11 names no ⎕CC character class"),
    ("apl", "⎕CC 2.5", "domain error: ⎕CC takes the whole number of a character class"),
    ("apl", "⎕NC 1 2", "domain error: ⎕NC takes the characters of a name"),
    ("apl", "⎕NC 2 2 2⍴'a'", "rank error: ⎕NC takes a name or a matrix of them, not a rank-3 array"),
]


@pytest.mark.parametrize("lang,src,msg", UNICODE_ERRORS)
def test_unicode_errors(lang, src, msg):
    assert error_of(lang, src) == msg


APL_CLASSES = [
    ("⎕UCS 'A€'", "65 8364"),
    ("⎕UCS 8364", "€"),
    ("⍴⎕UCS ''", "0"),
    ("⎕UCS ⎕UCS 'λ€x'", "λ€x"),
    ("⎕CC 10", "0123456789"),
    ("⎕CC 1", "0123456789"),
    ("⎕CC ¯26", "abcdefghijklmnopqrstuvwxyz"),
    ("(1↑⎕CC 95),¯1↑⎕CC 95", " ~"),
    ("⍴⎕CC 95", "95"),
    ("⍴⎕CC 48", "48"),
    ("(⎕UCS 962)∊⎕CC 48", "0"),
    ("¯1↑⎕CC 33", "="),
    ("⍴⎕CC 7", "6 10"),
    ("⍴⎕CC 9", "4 7"),
    ("⍴⎕CC 5", "21"),
    ("⍴⎕CC 6", "20"),
    ("⍴⎕CC 1 26", "2"),
    ("⍴⎕CC ,10", "1"),
    ("⍴⎕CC ⍳0", "0"),
    ("⎕CC ¯16", "0123456789abcdef"),
    ("⍴⎕CC 65", "65"),
    ("⎕NC 'X'", "0"),
    ("X←1 ⋄ ⎕NC 'X'", "2"),
    ("⎕NC '⎕IO'", "5"),
    ("⎕NC '⎕io'", "5"),
    # full upper-casing: dotless ı upper-cases to I
    ("⎕NC '⎕ıo'", "5"),
    ("⎕NC '⎕NC'", "¯1"),
    ("⎕NC '⎕'", "5"),
    ("⎕NC '⍺'", "6"),
    ("⎕NC '1A'", "¯1"),
    ("⎕NC 'A B'", "¯1"),
    ("⎕NC 'A∆1'", "0"),
    ("⎕NC '⍙a_1'", "0"),
    ("⎕NC ''", "¯1"),
    ("⎕NC 'λx'", "0"),
    ("⎕NC 'x٣'", "0"),
    ("⎕NC '٣x'", "¯1"),
    ("⎕NC 'x⁀'", "¯1"),
    ("⎕NC 'X',⎕UCS 12288 133", "0"),
    ("⎕NC (⎕UCS 12288),'X'", "¯1"),
    ("⎕NC 3 3⍴'X  Y   Z'", "0 0 ¯1"),
]


@pytest.mark.parametrize("src,text", APL_CLASSES)
def test_apl_classes(src, text):
    assert display("apl", src) == text


# ---- symbols

SYMBOLS = [
    ("s: '`a`b'", "`a `b"),
    ("_2 s: 'a,b,'", "`a `b"),
    ("s: '`a``b'", "`a ` `b"),
    ("# s: '`'", "1"),
    ("s: 2 3 $ 'ab c  '", "`ab `c"),
    ("_3 s: 2 3 $ 'ab',(0{a.),'c',2$0{a.", "`ab `c"),
    ("_4 s: 'abc'", "`abc"),
    ("# $ _4 s: 'a'", "0"),
    ("(_4 s: 'a') -: s: <''", "1"),
    ("$ _4 s: 3 0 $ 'a'", "3"),
    ("s: 'ab';'c'", "`ab `c"),
    ("(s: <0$0) -: s: <''", "1"),
    ("1 s: s: 'ab';'c'", "`ab`c"),
    ("3 u: 2 s: s: 'ab';'c'", "97 98 0 99 0"),
    ("$ 3 s: s: 'ab';'c'", "2 2"),
    ("4 s: s: 'ab';'c'", "ab\nc "),
    ("5 s: s: 'ab';'c'", "+--+-+\n|ab|c|\n+--+-+"),
    ("$ 1 s: ''", "0"),
    ("$ 6 s: 0$0", "0"),
    ("3!:0 (_6 s: 0$0)", "65536"),
    ("(1 1$1) s: s: '`a'", "`a"),
    ("(s: ' a b') = s: ' a c'", "1 0"),
    ("({. s: ' a') -: s: <,'a'", "1"),
    ("/:~ s: ' c a b'", "`a `b `c"),
    ("/: s: ' c a b'", "1 2 0"),
    ("(s: ' zz') < s: ' aa'", "0"),
    ("(s: ' ab') < s: ' abc'", "1"),
    ("3!:0 s: ' a'", "65536"),
    ("5 s: s: <u: 955 120", "+--+\n|λx|\n+--+"),
    ("(s: u: 32 955) = s: ' ', 8 u: u: 955", "0"),
    ("(s: ' a b a') i. s: ' b'", "1"),
]


@pytest.mark.parametrize("src,text", SYMBOLS)
def test_symbols(src, text):
    assert display("j", src) == text


def test_symbols_made_one_at_a_time_keep_identity_and_order():
    # thousands of new names, each its own insert into the growing table
    names = "('grown', \":)&.> i. 5000"
    src = ("{{ for_i. i. 5000 do. z =. s: <'grown', \": i end. a =. s: " + names + "\n"
           "(a -: s: " + names + ") , ((5 s: a) -: " + names + ") , ((/: a) -: /: " + names + ") , "
           "(# ~. a) , (a i. s: <'grown4321') }} 0")
    assert display("j", src) == "1 1 1 5000 4321"


SYMBOL_ERRORS = [
    ("s: <1", "domain error: -5 s: makes a name out of characters"),
    ("s: <2 2 $ 'a'", "rank error: a boxed symbol name is a character list"),
    ("s: 1 2 3", "domain error: s: makes symbols from characters, not integer"),
    ("_5 s: 'ab'", "domain error: -5 s: reads boxed names, not character data"),
    ("_1 s: 1 2", "domain error: -1 s: reads names written in characters, not integer data"),
    ("_1 s: 2 2 $ 'ab'", "rank error: -1 s: reads a character list, not an array of rank 2"),
    ("1 s: 'ab'", "domain error: 1 s: reads symbols, not character data"),
    ("8 s: 1", "domain error: 8 s: names no symbol form"),
    ("_7 s: 1", "domain error: -7 s: names no symbol form"),
    ("0 s: ''", "not in the language: 0 s: reports an interpreter's own symbol table, not a value"),
    ("6 s: 1", "not in the language: 6 s: reports an interpreter's own symbol table, not a value"),
    ("7 s: 0", "not in the language: 7 s: reports an interpreter's own symbol table, not a value"),
    ("1.5 s: 1", "domain error: a symbol form is an integer"),
    ("1 2 s: 1", "rank error: a symbol form is one number"),
    ("(3!:1) s: ' a'", "not supported yet: the binary representation of symbol data is not supported yet"),
]


@pytest.mark.parametrize("src,msg", SYMBOL_ERRORS)
def test_symbol_errors(src, msg):
    assert error_of("j", src) == msg


def test_apl_encode_counts_its_result_before_building():
    assert error_of("apl", "⍴(65536⍴10)⊤⍳65536") == \
        "limit error: a result of 68719476736 bytes is past the 4294967296-byte ceiling"


def test_name_class_of_functions():
    assert display("apl", "F←{⍵} ⋄ ⎕NC 'F'") == "3"
    assert display("apl", "∇R←F X\nR←X+1\n∇\n⎕NC 'F'") == "3"
