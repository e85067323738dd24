"""Foreign conversions: binary representations read back exactly (and refused
in bounded time when malformed), byte forms, CRC-32 and base 64 checked
against zlib and base64, and the numbered conversions of x ⎕CR y."""
import base64
import random
import struct
import zlib

import pytest

import rarare._yol as y


def run(lang, src, *args, **kw):
    return y.compile(lang, src, **kw).run(list(args), print, True)


def display(lang, src, *args):
    return run(lang, src, *args)[1]


def error_of(lang, src, *args):
    with pytest.raises(y.YolError) as e:
        run(lang, src, *args)
    return str(e.value).split("\n")[0]


def words(*ws):
    return "".join(chr(b) for b in b"".join(struct.pack("<q", w) for w in ws))


def rep_of(src):
    """The bytes of 3!:1 of a J noun, as a Python string of code points 0..255."""
    value, _ = run("j", f"(3!:1) {src}")
    return value


ROUND_TRIPS = [
    "1 2 3", "_5", "0$0", "i. 2 0 3", "2 3 $ 1.5 _ __ _.", "_0.0", "1 0 1", "1", "0 3 0 $ 1",
    "'abc'", "''", "a.", "2 2 $ 'ab'", "2j3 _1j_0.5", "<'ab'", "'abc';(<<1 2);2j3", "<<<<''",
    "a: , <0$0", "2 2 $ 1;'a';(<2.5);1j1", "_5 0 1x", "2^200x", "-2^130x", "1r3 _7r2", "x: _ __",
    "2 2 $ 1r2", "(<1r3),<2^70x",
]


@pytest.mark.parametrize("src", ROUND_TRIPS)
def test_round_trip(src):
    assert display("j", f"x =. {src}\n((3!:2) (3!:1) x) -: x") == "1"
    assert display("j", f"x =. {src}\n(3!:0 x) = 3!:0 (3!:2) (3!:1) x") == "1"


def test_floats_round_trip_bit_for_bit():
    value, _ = run("j", "(3!:1) _0.0 1.5 _ __ _.")
    assert display("j", "((3!:1) (3!:2) {b}) -: {b}", value) == "1"


LAYOUTS = [
    ("1 2 3", words(227, 4, 3, 1, 3, 1, 2, 3)),
    ("'ab'", words(227, 2, 2, 1, 2) + "ab" + "\0" * 6),
    ("<'ab'", words(227, 32, 1, 0, 40) + words(227, 2, 2, 1, 2) + "ab" + "\0" * 6),
    ("2^64x", words(227, 64, 1, 0, 40) + words(227, 2, 16, 1, 2, 0, 1)),
    ("i. 0", words(227, 4, 0, 1, 0)),
    ("''", words(227, 2, 0, 1, 0) + "\0" * 8),
    ("1", words(227, 1, 1, 0) + "\1" + "\0" * 7),
    ("8 $ 1", words(227, 1, 8, 1, 8) + "\1" * 8 + "\0" * 8),
    ("_3x", words(227, 64, 1, 0, 40) + words(227, 2, 8, 1, -1, 3)),
    ("0x", words(227, 64, 1, 0, 40) + words(227, 2, 0, 1, 0)),
    ("_2r3", words(227, 128, 1, 0, 48, 96) + words(227, 2, 8, 1, -1, 2) + words(227, 2, 8, 1, 1, 3)),
]


@pytest.mark.parametrize("src,rep", LAYOUTS)
def test_layout(src, rep):
    assert rep_of(src) == rep


def test_hex_form():
    value, _ = run("j", "(3!:3) 1 2 3")
    rows = ["".join(r) for r in value.tolist()]
    assert len(rows) == 8 and rows[0] == "e3" + "0" * 14 and rows[1] == "04" + "0" * 14


def test_reader_accepts_what_the_writer_never_makes():
    bare = words(227, 2, 2, 1, 2) + "ab"  # no padding
    assert display("j", "(3!:2) {b}", bare) == "ab"
    assert display("j", "(3!:2) {b}", words(227, 2, 2, 1, 2) + "ab" + "\7" * 6 + "junk") == "ab"
    shared = words(227, 32, 2, 1, 2, 56, 56) + words(227, 4, 1, 0, 7)  # two offsets, one block
    assert display("j", "(3!:2) {b}", shared) == "+-+-+\n|7|7|\n+-+-+"
    assert display("j", "(3!:2) {b}", words(227, 128, 1, 0, 48, 96) + words(227, 2, 8, 1, 1, 2)
                   + words(227, 2, 8, 1, -1, 4)) == "_1r2"


READ_ERRORS = [
    ("", "length error: 3!:2 was given fewer bytes than a binary representation has"),
    (words(227, 4, 1), "length error: 3!:2 was given fewer bytes than a binary representation has"),
    (words(227, 4, 2, 1, 2, 5), "length error: 3!:2 was given fewer bytes than a binary representation has"),
    (words(227, 4, 1, 1 << 40), "length error: 3!:2 was given fewer bytes than a binary representation has"),
    (words(228, 4, 0, 1, 0), "domain error: 3!:2 was not given a binary representation: it does not begin as one"),
    (words(227, 4, 3, 1, 2, 1, 2), "domain error: 3!:2 was not given a binary representation: its shape and its element count disagree"),
    (words(227, 4, 0, 2, 1 << 33, 1 << 33), "domain error: 3!:2 was not given a binary representation: its shape and its element count disagree"),
    (words(227, 3, 0, 1, 0), "not supported yet: the value a binary representation of type 3 stands for is not supported yet"),
    (words(227, -1, 0, 1, 0), "not supported yet: the value a binary representation of type 18446744073709551615 stands for is not supported yet"),
    (words(227, 1, 1, 1, 1) + "\2" + "\0" * 7, "domain error: 3!:2 was not given a binary representation: a boolean element cannot be 2"),
    (words(227, 64, 1, 0, 40, 5), "domain error: 3!:2 was not given a binary representation: a magnitude does not begin as one"),
    (words(227, 64, 1, 0, 40) + words(227, 2, 8, 1, 1 << 40), "length error: 3!:2 was given fewer bytes than a binary representation has"),
    (words(227, 128, 1, 0, 48, 48) + words(227, 2, 0, 1, 0), "domain error: 3!:2 was not given a binary representation: a rational with no numerator and no denominator"),
    # the reader refuses a block that contains itself, and blocks that share bytes
    (words(227, 32, 1, 0, 0), "domain error: 3!:2 was not given a binary representation: a block contains itself"),
    (words(227, 32, 1, 1, 1, 8), "domain error: 3!:2 was not given a binary representation: it does not begin as one"),
    (words(227, 32, 2, 1, 2, 56, 96) + words(227, 2, 40, 1, 40) + words(227, 4, 1, 0, 7),
     "domain error: 3!:2 was not given a binary representation: its blocks overlap"),
]


@pytest.mark.parametrize("rep,msg", READ_ERRORS)
def test_read_errors(rep, msg):
    assert error_of("j", "(3!:2) {b}", rep) == msg


BYTE_STRING_ERRORS = [
    ("(3!:2) 1 2", "domain error: 3!:2 reads bytes, so it takes a literal"),
    ("(3!:2) 2 2 $ 'a'", "rank error: 3!:2 reads a list of bytes, not an array of rank 2"),
    ("(3!:2) u: 300", "domain error: 3!:2 takes bytes, and 'Ĭ' is wider"),
    ("(3!:2) u: 768", "domain error: 3!:2 takes bytes, and '\\u{300}' is wider"),
    ("(3!:1) u: 300", "domain error: 3!:1 writes a literal as bytes, and 'Ĭ' is wider"),
    ("(3!:1) 1;<u: 8203", "domain error: 3!:1 writes a literal as bytes, and '\\u{200b}' is wider"),
    ("(3!:3) u: 300", "domain error: 3!:1 writes a literal as bytes, and 'Ĭ' is wider"),
    ("128!:3 u: 300", "domain error: 128!:3 takes bytes, and 'Ĭ' is wider"),
    ("(128!:3) 1 2", "domain error: 128!:3 reads bytes, so it takes a literal"),
]


@pytest.mark.parametrize("src,msg", BYTE_STRING_ERRORS)
def test_byte_string_errors(src, msg):
    assert error_of("j", src) == msg


def crafted_dag(levels, fan):
    """Each level a box of `fan` offsets all pointing at the next level: the
    value has fan**levels leaves but only `levels` distinct blocks."""
    out = []
    pos = 0
    for _ in range(levels):
        size = 8 * (4 + 1 + fan)
        out.append(words(227, 32, fan, 1, fan, *([size] * fan)))
        pos += size
    out.append(words(227, 4, 1, 0, 42))
    return "".join(out)


def test_reader_reads_each_shared_block_once():
    rep = crafted_dag(60, 4)  # 4**60 leaves if each offset were read again
    assert display("j", "# (3!:2) {b}", rep) == "4"


def test_reader_bounds_the_depth():
    deep = "".join(words(227, 32, 1, 0, 40) for _ in range(5000)) + words(227, 4, 1, 0, 1)
    assert error_of("j", "(3!:2) {b}", deep) == \
        "domain error: 3!:2 was not given a binary representation: its boxes nest deeper than 1000 levels"
    ok = "".join(words(227, 32, 1, 0, 40) for _ in range(900)) + words(227, 4, 1, 0, 1)
    assert display("j", "# (3!:2) {b}", ok) == "1"


def test_reader_fuzz_ends_on_every_input():
    rng = random.Random(7)
    seeds = [rep_of(s) for s in ["'abc';(<<1 2);2j3", "1r3 _7r2", "2 2 $ 1;'a';(<2.5);2^70x", "i. 3 4"]]
    kernel = y.compile("j", "(3!:2) {b}")
    for _ in range(600):
        base = list(rng.choice(seeds))
        for _ in range(rng.randint(1, 6)):
            i = rng.randrange(len(base))
            base[i] = chr(rng.choice([0, 1, 2, 8, 16, 32, 40, 64, 128, 227, 255, rng.randrange(256)]))
        if rng.random() < 0.3:
            base = base[: rng.randrange(len(base) + 1)]
        try:
            kernel.run(["".join(base)], print, True)
        except y.YolError as e:
            assert str(e).split(" ")[0] in ("length", "domain", "not")


# ---- byte forms and CRC-32

BYTE_FORMS = [
    ("3 u: 1 (3!:4) 1 _1", "1 0 255 255"),
    ("3 u: 2 (3!:4) 70000", "112 17 1 0"),
    ("3 u: 1 (3!:4) 70000", "112 17"),
    ("3 u: 4 (3!:4) _1", "255 255 255 255"),
    ("3 u: 3 (3!:4) _2", "254 255 255 255 255 255 255 255"),
    ("_1 (3!:4) 255 255 { a.", "_1"),
    ("_2 (3!:4) 4 $ 255 { a.", "_1"),
    ("_4 (3!:4) 4 $ 255 { a.", "4294967295"),
    ("_3 (3!:4) 3 (3!:4) _5 7 1e15", "_5 7 1000000000000000"),
    ("$ _1 (3!:4) 0$0", "0"),
    ("3 u: 2 (3!:4) 2.0", "2 0 0 0"),
    ("3 u: 1 (3!:5) 0.1", "205 204 204 61"),
    ("0.10000000149011612 = _1 (3!:5) 1 (3!:5) 0.1", "1"),
    ("3 u: 2 (3!:5) 1.5", "0 0 0 0 0 0 248 63"),
    ("3 u: 2 (3!:5) 1.5j0", "0 0 0 0 0 0 248 63"),
    ("_2 (3!:5) 2 (3!:5) 1.5 _ __", "1.5 _ __"),
    ("3 u: 1 (3!:5) 1e300", "0 0 128 127"),
    ("128!:3 '123456789'", "_873187034"),
    ("128!:3 'abc'", "891568578"),
    ("128!:3 ''", "0"),
]


@pytest.mark.parametrize("src,text", BYTE_FORMS)
def test_byte_forms(src, text):
    assert display("j", src) == text


BYTE_FORM_ERRORS = [
    ("_2 (3!:4) 6 $ 'a'", "length error: 3!:4 reads 4 bytes at a time, and 6 of them do not divide by 4"),
    ("0 (3!:4) 1", "domain error: 3!:4 converts at widths 1 2 3 4 and their negatives; 0 is none of them"),
    ("5 (3!:4) 1", "domain error: 3!:4 converts at widths 1 2 3 4 and their negatives; 5 is none of them"),
    ("1 2 (3!:4) 1", "domain error: 3!:4 takes one whole number on the left, saying which conversion"),
    ("'' (3!:4) 1", "domain error: 3!:4 takes one whole number on the left, saying which conversion"),
    ("3 (3!:5) 1", "domain error: 3!:5 converts at widths 1 and 2 and their negatives; 3 is neither"),
    ("2 (3!:4) 2 2 $ 1", "rank error: 3!:4 writes the bytes of a list, not of an array of rank 2"),
    ("2 (3!:4) 1.5", "domain error: 3!:4 writes the bytes of whole numbers"),
    ("2 (3!:5) 1j1", "domain error: 3!:5 writes the bytes of numbers"),
    ("_1 (3!:5) 1 2", "domain error: 3!:5 reads bytes, so it takes a literal"),
    ("_1 (3!:5) 'abc'", "length error: 3!:5 reads 4 bytes at a time, and 3 of them do not divide by 4"),
]


@pytest.mark.parametrize("src,msg", BYTE_FORM_ERRORS)
def test_byte_form_errors(src, msg):
    assert error_of("j", src) == msg


def test_crc32_against_zlib():
    rng = random.Random(3)
    kernel = y.compile("j", "128!:3 {b}")
    for n in [0, 1, 2, 3, 7, 64, 1000, 4099]:
        data = bytes(rng.randrange(256) for _ in range(n))
        value, _ = kernel.run([data.decode("latin-1")], print, True)
        expected = zlib.crc32(data)
        assert value == (expected - (1 << 32) if expected >= 1 << 31 else expected)


# ---- x ⎕CR y

def test_base64_against_python():
    rng = random.Random(5)
    enc = y.compile("apl", "16 ⎕CR {b}")
    dec = y.compile("apl", "17 ⎕CR {b}")
    for n in [0, 1, 2, 3, 4, 5, 31, 100, 257]:
        data = bytes(rng.randrange(256) for _ in range(n))
        text = data.decode("latin-1")
        expected = base64.b64encode(data).decode()
        encoded, _ = enc.run([text], print, True)
        assert ("".join(encoded) if not isinstance(encoded, str) else encoded) == expected
        decoded, _ = dec.run([expected], print, True)
        assert ("".join(decoded) if not isinstance(decoded, str) else decoded) == text


CR_CASES = [
    ("5 ⎕CR 10", "0A"),
    ("6 ⎕CR 10", "0a"),
    ("5 ⎕CR ¯1", "FF"),
    ("⍴5 ⎕CR 2 3⍴⍳6", "2 6"),
    ("⍴5 ⎕CR 7", "2"),
    ("⎕UCS 13 ⎕CR 'ff0A'", "255 10"),
    ("⍴13 ⎕CR ''", "0"),
    ("16 ⎕CR 'Ma'", "TWE="),
    ("16 ⎕CR 'M'", "TQ=="),
    ("17 ⎕CR 'TWE='", "Ma"),
    ("17 ⎕CR 'TQ=='", "M"),
    ("⎕UCS 17 ⎕CR 'TQ=A'", "77"),
    ("18 ⎕CR 'é'", "195 169"),
    ("19 ⎕CR 195 169", "é"),
    ("19 ⎕CR ¯61 ¯87", "é"),
    ("(1 1⍴19) ⎕CR 65", "A"),
    ("⍴⎕CR ''", "0 0"),
    ("⍴⎕CR ⍳0", "0 0"),
]


@pytest.mark.parametrize("src,text", CR_CASES)
def test_char_rep(src, text):
    assert display("apl", src) == text


CR_ERRORS = [
    ("5 ⎕CR 256", "domain error: ⎕CR converts bytes, from ¯128 to 255, and 256 is not one"),
    ("5 ⎕CR 1.5", "domain error: ⎕CR converts whole numbers and characters"),
    ("5 ⎕CR ⎕UCS 300", "domain error: ⎕CR converts characters that fit in a byte, and 'Ĭ' does not"),
    ("13 ⎕CR 'fff'", "length error: 13 ⎕CR reads two hexadecimal digits per byte, and this text has an odd number"),
    ("13 ⎕CR 'zz'", "domain error: 13 ⎕CR reads hexadecimal digits, 0 to 9 and A to F"),
    ("13 ⎕CR 2 2⍴'ab'", "rank error: 13 ⎕CR takes a character vector"),
    ("16 ⎕CR 1 2", "domain error: 16 ⎕CR takes characters"),
    ("17 ⎕CR 'TWE'", "length error: 17 ⎕CR reads base 64 four characters at a time"),
    ("17 ⎕CR 'TW E'", "domain error: 17 ⎕CR reads the base-64 alphabet, and ' ' is not in it"),
    ("17 ⎕CR 'TW',(⎕UCS 10),'E'", "domain error: 17 ⎕CR reads the base-64 alphabet, and '\\n' is not in it"),
    ("19 ⎕CR 192 128", "domain error: 19 ⎕CR reads bytes that spell UTF-8, and these do not"),
    ("19 ⎕CR 237 160 128", "domain error: 19 ⎕CR reads bytes that spell UTF-8, and these do not"),
    ("19 ⎕CR 2 2⍴65", "rank error: 19 ⎕CR takes a vector of bytes"),
    ("3 ⎕CR 1", "not supported yet: 3 ⎕CR, which reports on an interpreter's own display or storage is not supported yet"),
    ("21 ⎕CR 1", "domain error: ⎕CR has no conversion numbered 21"),
    ("¯1 ⎕CR 1", "domain error: ⎕CR has no conversion numbered -1"),
    ("1 2 ⎕CR 1", "domain error: ⎕CR is chosen by one whole number"),
    ("⎕CR 'x'", "not supported yet: ⎕CR of x: only a ∇ or ⎕FX definition was written as lines of text is not supported yet"),
    ("F←+ ⋄ ⎕CR 'F'", "not supported yet: ⎕CR of F: only a ∇ or ⎕FX definition was written as lines of text is not supported yet"),
    ("⎕CR 2 3⍴'abc'", "rank error: ⎕CR takes one name"),
    ("⎕CR 1 2", "domain error: ⎕CR takes the characters of a name"),
]


@pytest.mark.parametrize("src,msg", CR_ERRORS)
def test_char_rep_errors(src, msg):
    assert error_of("apl", src) == msg


# ---- 8!: number formatting

FORMAT_FOREIGN = [
    ("(8!:2) 1 2 3", "123"),
    ("(8!:0) 1 2 3", "+-+-+-+\n|1|2|3|\n+-+-+-+"),
    ("(8!:0) 2 2 $ 1 100 10 2", "+--+---+\n|1 |100|\n+--+---+\n|10|2  |\n+--+---+"),
    ("(8!:2) 2 2 $ 1 100 10 2", "1 100\n102  "),
    ("'6.2' (8!:2) 3.14159", "  3.14"),
    ("'4.1' (8!:2) 12345", "****"),
    ("'0.2' (8!:2) 3.14159", "3.14"),
    ("'3' (8!:2) 2.5", "2.500"),
    ("'6.1' (8!:2) 1.25", "   1.2"),
    ("'6.2' (8!:2) _0.001", "  0.00"),
    ("'5.1' (8!:2) _2.25 _ __ _.", " -2.2    _   __   _."),
    ("'c6.2' (8!:2) 3.14159", "  3.14"),
    ("'4.0' (8!:0) 2 2 $ 1 22 333 4444", "+----+----+\n|   1|  22|\n+----+----+\n| 333|4444|\n+----+----+"),
    ("(8!:2) 10^400x", "_"),
    ("(8!:0) 1r3 2r3", "+-----------+-----------+\n|0.333333333|0.666666667|\n+-----------+-----------+"),
    ("$ (8!:2) 0$0", "0"),
    ("$ (8!:0) 2 0 $ 0", "2 0"),
    ("$ (8!:2) 2 3 $ 1", "2 3"),
]


@pytest.mark.parametrize("src,text", FORMAT_FOREIGN)
def test_format_foreign(src, text):
    assert display("j", src) == text


DEFAULT_TEXTS = [
    ("1.5", "1.5"), ("_2.25", "-2.25"), ("1%3", "0.333333333"), ("2%3", "0.666666667"), ("0.05", "0.05"),
    ("100", "100"), ("3.14159265358979", "3.141592654"), ("9.9999999999", "10.00000000"),
    ("123456.789012345", "123456.78901235"), ("2e9", "2000000000"), ("2000000001", "2.000000001e9"),
    ("1e10", "1e10"), ("12345678901", "1.234567890e10"), ("1.5e_10", "1.5e-10"), ("0", "0"), ("_0.0", "0"),
    ("1e_9", "0.000000001"),
]


@pytest.mark.parametrize("src,text", DEFAULT_TEXTS)
def test_format_foreign_default_texts(src, text):
    assert display("j", f"(8!:2) {src}") == text


def test_format_foreign_per_column():
    assert display("j", "> {: (8!:1) 2 2 $ 1 100 10 2") == "100\n2  "
    assert display("j", "$ > (8!:1) 5") == "1 1"


FORMAT_FOREIGN_ERRORS = [
    ("'.2' (8!:2) 1", "domain error: `.2` is not an 8!: format: write it as width.decimals"),
    ("' 6.2' (8!:2) 1", "domain error: ` 6.2` is not an 8!: format: write it as width.decimals"),
    ("'6 .2' (8!:2) 1", "domain error: `6 .2` is not an 8!: format: write it as width.decimals"),
    ("'123456789012345678901.2' (8!:2) 1", "domain error: `123456789012345678901.2` asks for a width no format could have"),
    ("'0.70000' (8!:2) 1", "domain error: `0.70000` asks for a width no format could have"),
    ("'6.2' (8!:2) 'ab'", "not supported yet: the 8!: format of characters, boxes or symbols; the family formats numbers is not supported yet"),
    ("(8!:0) 1j1", "domain error: 8!: has no format for a complex number"),
    ("1 (8!:2) 1", "domain error: an 8!: format specification is text: write it as width.decimals"),
    # widths are checked against the ceiling before anything is built
    ("'4294967296.0' (8!:2) 1", "limit error: a result of 17179869184 bytes is past the 4294967296-byte ceiling"),
    ("'100000.0' (8!:2) i. 100000", "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
]


@pytest.mark.parametrize("src,msg", FORMAT_FOREIGN_ERRORS)
def test_format_foreign_errors(src, msg):
    assert error_of("j", src) == msg


def test_char_rep_of_a_del_definition():
    src = "∇R←F X\nR←X+1\n∇\n⎕CR 'F'"
    value, text = run("apl", src)
    assert text == "R←F X\nR←X+1"
    assert display("apl", "∇R←F X\nR←X+1\n∇\n⍴⎕CR 'F'") == "2 5"
    assert display("apl", "∇R←F X\nR←X+1\n∇\n⍴⎕CR 'F  '") == "2 5"
