"""The default format and format by specification in both languages: texts,
shapes, the dialect's padded mode, and every refusal with its message."""
import pytest

import rarare._yol as y


def run(lang, src, **kw):
    value, text = y.compile(lang, src, **kw).run([], print, True)
    return value, text


def text_of(lang, src, **kw):
    value, _ = run(lang, src, **kw)
    if isinstance(value, str):
        return value
    def rows(v):
        return ["".join(v)] if all(isinstance(c, str) for c in v) else [r for c in v for r in rows(c)]
    return rows(value.tolist())


def error_of(lang, src, **kw):
    with pytest.raises(y.YolError) as e:
        run(lang, src, **kw)
    return str(e.value).split("\n")[0]


# Default format: sentence, shape of the result.
DEFAULT = [
    ("j", '$ ": 5', [1]),
    ("j", '$ ": 1 2 3', [5]),
    ("j", '$ ": 2 2 $ 1 2 3 40', [2, 4]),
    ("j", '$ ": 2 2 2 $ 1', [2, 2, 3]),
    ("j", '$ ": 3 0 $ 0', [3, 0]),
    ("j", '$ ": 0 3 $ 0', [0, 3]),
    ("j", '$ ": <1 2', [3, 5]),
    ("j", '$ ": 2 2 $ <1', [5, 5]),
    ("j", '$ ": 2 2 3 $ \'ab\'', [2, 2, 3]),
    ("j", "$ \": ''", [0]),
    ("apl", "⍴⍕1 2 3", [5]),
    ("apl", "⍴⍕(1 2)(3 4)", [10]),
    ("apl", "⍴⍕2 3⍴⍳6", [2, 5]),
]


@pytest.mark.parametrize("lang,src,shape", DEFAULT)
def test_default_format_shape(lang, src, shape):
    value, _ = run(lang, src)
    assert list(value.tolist() if hasattr(value, "tolist") else [value]) == shape


def test_default_format_texts():
    assert text_of("j", '": 1 2 3') == "1 2 3"
    assert text_of("j", '": 2 2 $ 1 2 3 40') == ["1  2", "3 40"]
    assert text_of("j", '": 2 2 2 $ 1 2 3 40') == ["1  2", "3 40", "1  2", "3 40"]
    assert text_of("j", '": <1 2') == ["+---+", "|1 2|", "+---+"]
    assert text_of("j", '": _1.5') == "_1.5"
    assert text_of("apl", "⍕¯1.5 2") == "¯1.5 2"


def test_default_format_of_characters_is_the_argument():
    assert text_of("j", "\": 'abc'") == "abc"
    assert text_of("apl", "⍕'abc'") == "abc"


# J format by specification: x, y, text.
J_SPEC = [
    ("0", "1 22 333", "1 22 333"),
    ("0", "_5", "_5"),
    ("0", "2.5", "2"),
    ("0", "3.5", "4"),
    ("0j1", "1r4", "0.3"),
    ("0j1", "0.25", "0.2"),
    ("6j2", "3.14159", "  3.14"),
    ("3j2", "123.456", "***"),
    ("0j2", "3.14159 _2", "3.14 _2.00"),
    ("0j2", "_0.001", "0.00"),
    ("0j_2", "1234.5", "1.23e3"),
    ("0j_2", "0.00012345 _5", "1.23e_4_5.00e0"),
    ("_10j2", "3.14159", " 3.14e0   "),
    ("0j2", "1j5", "1.00"),
    ("8", "1 2 3", "       1       2       3"),
    ("4 0j1", "12 0.25", "  12 0.2"),
    ("0j3", "0.125", "0.125"),
    ("0j2", "0.125", "0.12"),
    ("0", "12345678901234567890x", "12345678901234567890"),
    ("0", "1r3", "1r3"),
    ("0", "_ __ _.", "_ __ _."),
    ("0j_2", "_ __ 1", "  _ __ 1.00e0"),
    ("0", "1 0 1", "1 0 1"),
]


@pytest.mark.parametrize("x,yv,text", J_SPEC)
def test_j_format_spec(x, yv, text):
    assert text_of("j", f"{x} \": {yv}") == text


def test_j_format_spec_shapes():
    assert text_of("j", '5j1 ": 2 3 $ i. 6') == ["  0.0  1.0  2.0", "  3.0  4.0  5.0"]
    value, _ = run("j", '$ 0 ": 0 3 $ 0')
    assert value.tolist() == [0, 2]
    assert text_of("j", '1 ": <1 2') == text_of("j", '": <1 2')


J_SPEC_ERRORS = [
    ('(,8) ": 1 2 3', "length error: 1 specification value(s) for 3 column(s)"),
    ("'' \": 5", "length error: 0 specification value(s) for 1 column(s)"),
    ('8.5 ": 1', "domain error: a format specification is whole numbers"),
    ('_ ": 1', "domain error: a format specification is whole numbers"),
    ("'ab' \": 1", "domain error: a format specification is numbers"),
    ('3 ": <1 2', "domain error: boxed data is written as it stands, and takes 0, 1 or 2 as its specification"),
    ('1 2 3 ": <1 2', "length error: 3 specification value(s) for boxed data"),
    ("'' \": <1 2", "length error: no specification value for boxed data"),
    ("2 \": 'ab'", "domain error: format by specification takes numbers"),
    ('5000000000 ": 1', "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling"),
    ('0j5000000000 ": 1', "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling"),
    ('1e300 ": 1', f"limit error: a result of {int(1e300)} elements is past the 4294967296-element ceiling"),
    # the widths are checked against the ceiling in bytes before anything is reserved
    ('4294967296 ": 1', "limit error: a result of 17179869184 bytes is past the 4294967296-byte ceiling"),
    ('3000000000 3000000000 ": 1 2', "limit error: a result of 6000000000 elements is past the 4294967296-element ceiling"),
    ('100000 ": i. 100000', "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ('0j70000 ": 1', "limit error: a format precision of 70000 digits is past the 65535-digit limit"),
]


@pytest.mark.parametrize("src,msg", J_SPEC_ERRORS)
def test_j_format_spec_errors(src, msg):
    assert error_of("j", src) == msg


def test_j_format_spec_large_precision_is_built():
    text = text_of("j", '0j65535 ": 1')
    assert len(text) == 65537 and text.startswith("1.000")


# APL format by specification: x, y, plain text, padded text (None: same).
APL_SPEC = [
    ("2", "3.14159 2.5", " 3.14 2.50", None),
    ("8 2", "3.14159", "    3.14", None),
    ("8J2", "3.14159", "    3.14", None),
    ("0 2", "¯0.001", " ¯0.00", None),
    ("¯3", "1234.5", " 1.23E3", None),
    ("¯3", "0.00012345", " 1.23E¯4", None),
    ("¯2", "9.99", " 1.0E1", None),
    ("¯3", "0", " 0.00E0", None),
    ("¯1", "5", " 5E0", " 5.E0"),
    ("2", "1.005", " 1.00", " 1.01"),
    ("2", "0.285", " 0.28", " 0.29"),
    ("0", "2.5", " 3", None),
    ("10 ¯3", "1234.5", "    1.23E3", " 1.23E3   "),
    ("0 0", "'abc'", " a b c", None),
    ("8 2", "1 2 3", "    1.00    2.00    3.00", None),
    ("4 0 6 1", "7 8.25", "   7   8.3", None),
]


@pytest.mark.parametrize("x,yv,plain,padded", APL_SPEC)
def test_apl_format_spec(x, yv, plain, padded):
    assert text_of("apl", f"{x}⍕{yv}") == plain
    assert text_of("apl", f"{x}⍕{yv}", format_spec="padded") == (plain if padded is None else padded)


def test_apl_format_spec_shapes():
    value, _ = run("apl", "⍴2⍕0 3⍴0")
    assert value.tolist() == [0, 3]
    assert text_of("apl", "5 1⍕2 2⍴1 2 3 4") == ["  1.0  2.0", "  3.0  4.0"]


APL_SPEC_ERRORS = [
    ("3 2⍕123.456", "domain error: 123.46 does not fit a field 3 wide"),
    ("1 2 3⍕1 2", "length error: 3 specification value(s) for 2 column(s)"),
    ("¯1 2⍕5", "domain error: a format width is nonnegative"),
    ("2.5⍕1", "domain error: a format specification is whole numbers"),
    ("'a'⍕1", "domain error: a format specification is whole numbers"),
    ("2⍕⊂1 2", "not supported yet: format by specification of a nested array is not supported yet"),
    ("2⍕1J2", "domain error: format by specification takes numbers or characters"),
    ("5000000000 2⍕1", "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling"),
    ("0 ¯5000000000⍕1", "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling"),
    ("4294967296 0⍕1", "limit error: a result of 17179869184 bytes is past the 4294967296-byte ceiling"),
    ("0 70000⍕1", "limit error: a format precision of 70000 digits is past the 65535-digit limit"),
]


@pytest.mark.parametrize("src,msg", APL_SPEC_ERRORS)
def test_apl_format_spec_errors(src, msg):
    assert error_of("apl", src) == msg


def test_padded_overflow_is_asterisks():
    assert text_of("apl", "3 2⍕123.456", format_spec="padded") == "***"


def test_default_format_reads_the_print_precision():
    value, _ = run("j", "(9!:11) 3\n\": 3.14159")
    assert value == "3.14"
