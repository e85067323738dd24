"""Power in every mode (counts, lists, boxed traces, converging, computed counts, inverses), under and
obverses in J, and APL's ⍣ and ⍢: sentence → display, the errors, the count bound and Ctrl-C."""
import signal

import pytest

from helpers import alarm_interrupt, error_line, shown  # noqa: F401 (a fixture)

import rarare._yol as y

show, first_line = shown, error_line


NOT_YET = "not supported yet: "
BOUND = NOT_YET + "a power count outside _1e6 … 1e6 is not supported yet"

POWER = [
    # counts: x stays the left argument of every step; 0 applies nothing
    (">:^:3 ] 1", "4"),
    (">:^:0 ] 5", "5"),
    ("2 +^:0 ] 5", "5"),
    ("2 +^:3 ] 1", "7"),
    (">:^:(1.0000000000000002) 3", "4"),
    # lists: one result per count, each chain computed once
    ("(1&+)^:(2 0 1) 5", "7 5 6"),
    ("+:^:(1 _1) 3", "6 1.5"),
    ("3 +^:(_1 1) ] 10", "7 13"),
    # boxed counts trace from the argument
    ("*:^:(<3) 2", "2 4 16"),
    ("+:^:(<_3) 8", "8 4 2"),
    # converging: the first result that matches its predecessor; a: keeps them all
    ("-:^:_ ] 4", "0"),
    ("%:^:_ ] 4", "1"),
    ("2&|^:a: 5", "5 1"),
    ("2&|^:a: 1", "1"),
    # NaN matches NaN inside a box, never at the top
    ("]^:_ <_.", "+--+\n|_.|\n+--+"),
    # computed counts
    (">:^:(2&-) 0", "2"),
    ("+:^:(_1\"_) 8", "4"),
    (">:^:(2 2$1 2 3 0\"_) 1", "2 3 4 1"),
    ("+:^:(_\"_) 0", "0"),
    ("$ >:^:((0$0)\"_) 1", "0"),
    (">:^:(>&5)\"0 ] 3 7", "3 8"),
    # negative counts through obverses
    ("*:^:_1 ] 9", "3"),
    ("3&+^:_1 ] 10", "7"),
    ("3 +^:_2 ] 10", "4"),
    ("(*: :. -)^:_1 ] 9", "_9"),
    ("(>:^:3)^:_1 ] 7", "4"),
    ("(>:^:_2)^:_1 ] 7", "9"),
    # the verb is written back in its linear form
    (">:^:3", ">:^:3"),
    ("+^:(<3)", "+^:(<3)"),
    ("+^:a:", "+^:a:"),
    ("+^:_", "+^:_"),
    ("+^:]", "+^:]"),
]


@pytest.mark.parametrize("src, display", POWER)
def test_power(src, display):
    assert show("j", src) == display


POWER_ERRORS = [
    ("+:^:(2.5) 1", "parse error: power must be a whole number"),
    ("+:^:'a' 1", "parse error: power must be numeric"),
    ("+:^:(i.0) 1", NOT_YET + "power over a list of counts (u^:n) is not supported yet"),
    ("+:^:(<0) 1", "domain error: a boxed power traces at least one application"),
    ("+:^:(<_) 1", "parse error: a boxed power must be a whole count"),
    ("+:^:(<1 2) 1", NOT_YET + "a boxed list of power counts (u^:(<n)) is not supported yet"),
    ("+:^:(1;2) 1", "parse error: a boxed power takes one box"),
    (">:^:(]) 2.5", "domain error: the power count must be an integer"),
    (">:^:_ ] 0", "domain error: the iteration did not converge"),
    ("]^:_ ] _.", "domain error: the iteration did not converge"),
    ("<.^:_1 ] 2", "not in the language: the obverse of <. is not defined"),
    ("(>:^:_)^:_1 ] 7", "not in the language: the obverse of >:^:_ is not defined"),
    ("(] + ])^:_1 ] 5", "not in the language: the obverse of (] + ]) is not defined"),
    # every count is bounded: a huge one would keep the caller waiting with no end in sight
    (">:^:1e300 ] 1", BOUND),
    (">:^:_2000000 ] 1", BOUND),
    ("+:^:(0 2000000) 1", BOUND),
    (">:^:(1e7\"_) 1", BOUND),
    (">:^:(0 1e7\"_) 1", BOUND),
]


@pytest.mark.parametrize("src, message", POWER_ERRORS)
def test_power_errors(src, message):
    assert first_line("j", src) == message


OBVERSES = [
    # primitives, scans and bonds
    ("(+/\\)^:_1 ] 1 3 6 10", "1 2 3 4"),
    ("(*/\\)^:_1 ] 1 2 6 24", "1 2 3 4"),
    ("(-/\\)^:_1 ] 1 _1 2 _2", "1 2 3 4"),
    ("(+/\\.)^:_1 ] 10 9 7 4", "1 2 3 4"),
    ("(-/\\.)^:_1 ] _2 3 _1 4", "1 2 3 4"),
    ("(+/\\)^:_1 ] 5", "5"),
    ("!^:_1 ] 120", "5"),
    ("(\\:)^:_1 ] 3 1 2", "1 0 2"),
    ("(<\"0)^:_1 ] 1;2", "1 2"),
    ("o.^:_1 ] 1", "0.31831"),
    ("(2&^.)^:_1 ] 3", "8"),
    ("(^&2)^:_1 ] 16", "4"),
    ("(1&o.)^:_1 ] 0.5", "0.523599"),
    ("(2&j.)^:_1 ] 2j3", "3"),
    ("(j.&2)^:_1 ] 1j2", "1"),
    ("(2&|.)^:_1 ] 1 2 3 4 5", "4 5 1 2 3"),
    ("(|.~&2)^:_1 ] 1 2 3 4 5", "4 5 1 2 3"),
    ("(5&,)^:_1 ] 5 1 2", "1 2"),
    ("(,&1 2 3)^:_1 ] 0 1 2 3", "0"),
    ("(2&}.)^:_1 ] 3 4 5", "0 0 3 4 5"),
    ("(_2&}.)^:_1 ] 1 2 3", "1 2 3 0 0"),
    ("(1 2&,)^:_1 ] 1 2 3 4", "3 4"),
    # m&#. encodes in as many digits of m as the largest magnitude needs
    ("(2&#.)^:_1 ] 5", "1 0 1"),
    ("(2&#.)^:_1 ] 0", "0"),
    ("10 #.^:_1 ] 1234", "1 2 3 4"),
    ("10 #.^:_1 ] 1000", "1 0 0 0"),
    ("(3&#.)^:_1 ] 5 9", "0 1 2\n1 0 0"),
    # commutes, forks, compositions
    ("(+~)^:_1 ] 8", "4"),
    ("(*~)^:_1 ] 9", "3"),
    ("(,~)^:_1 ] i.7", "0 1 2"),
    ("(;~)^:_1 ] 1 2", "1"),
    ("(1 + ])^:_1 ] 5", "4"),
    ("(] + 3:)^:_1 ] 5", "2"),
    # a constant tine: the verb tine is undone last
    ("(3: + +:)^:_1 ] 11", "4"),
    ("(3: - +:)^:_1 ] _5", "4"),
    ("(+: - 3:)^:_1 ] 5", "4"),
    ("(>:@+:)^:_1 ] 7", "3"),
    ("([: >: +:)^:_1 ] 7", "3"),
    ("+:&.>^:_1 ] 4;6", "+-+-+\n|2|3|\n+-+-+"),
    # under
    ("*:&.%: 16", "256"),
    ("+:&.(3&+) 1", "5"),
    ("-:&.(2&*) 5", "2.5"),
    ("{.&.|. 1 2 3", "3"),
    ("|.&.(1&|.) i.5", "1 0 4 3 2"),
    ("+/&.:(3&+) 1 2", "6"),
    ("+/&.(*:\"0) 3 4", "3 4"),
    ("+:&.> 1;2 3", "+-+---+\n|2|4 6|\n+-+---+"),
    ("*:&.(- :. +) 3", "9"),
    # the obverse of an under undoes v's obverse first, then u, then v
    ("(>:&.+:)^:_1 ] 3", "2.5"),
    ("(-:&.(1&+))^:_1 ] 4", "9"),
    # an under is recognised by the whole obverse, its nouns included: -&5 does not undo 3&+
    ("((-&5)@:(+&:(3&+)))^:_1 ] 1", "3"),
    ("(-&5)@:(+&:(3&+))", "-&5@:(+&:(3&+))"),
    ("(-&3)@:(+&:(3&+))", "+&.:(3&+)"),
    # b. _1 shows the obverse's text
    ("%: b. _1", "*:"),
    ("! b. _1", "!^:_1"),
    ("- b. _1", "-"),
    ("(3&+) b. _1", "-&3"),
    ("(+: + 3:) b. _1", "-:@:(-&3)"),
    ("(>:&.+:) b. _1", "-:@:<:@+:"),
    ("(+/\\) b. _1", "(- |.!.0)^:(0&<@:(#@:$)@:(0&+))"),
]


@pytest.mark.parametrize("src, display", OBVERSES)
def test_obverses_and_under(src, display):
    assert show("j", src) == display


OBVERSE_ERRORS = [
    ("(+:&.,)^:_1 ] 1 2", "not in the language: the obverse of (+:&.,) is not defined"),
    ("(<./\\)^:_1 ] 3 2 1", "not in the language: the obverse of <./\\ is not defined"),
    ("(+&.:(3&+))^:_1 ] 4", "not in the language: the obverse of ((-&n)@:(+&:(n&+))) is not defined"),
    ("3:^:_1 ] 5", "not in the language: the obverse of (n [ ]) is not defined"),
    ("#^:_1 ] 1", "domain error: #^:_1 has no monadic meaning"),
    ("!^:_1 ] 0.5", "NaN error: this factorial has no argument"),
    ("+&.<. 2", "not in the language: the obverse of <. is not defined"),
    ("<. b. _1", "not in the language: the obverse of <. is not defined"),
]


@pytest.mark.parametrize("src, message", OBVERSE_ERRORS)
def test_obverse_errors(src, message):
    assert first_line("j", src) == message


APL = [
    ("(1∘+⍣3) 5", "8"),
    ("(2∘×⍣¯2) 40", "10"),
    ("1 (+⍣2) 3", "5"),
    ("(⍳⍣0) 3", "3"),
    ("(⌊⍣=) 2.5", "2"),
    ("(2∘|⍣=) 7", "1"),
    ("(⌽⍢⌽) 1 2 3", "3 2 1"),
    ("(+/⍢÷) 2 3", "1.2"),
    ("f←3∘+ ⋄ (-⍢f) 1", "¯7"),
]


@pytest.mark.parametrize("src, display", APL)
def test_apl_power_and_under(src, display):
    assert show("apl", src) == display


@pytest.mark.parametrize("src, message", [
    ("(⌈⍢⌈) 1", "not in the language: the obverse of ⌈ is not defined"),
    ("(-⍣≡) 1", "domain error: the iteration did not converge"),
    ("(-⍣'a') 1", "parse error: ⍣ needs a whole number on its right"),
    ("+⍣2000000", BOUND),
])
def test_apl_errors(src, message):
    assert first_line("apl", src) == message


# Each loop runs for seconds left alone; Ctrl-C ends it with KeyboardInterrupt.
@pytest.mark.parametrize("src", [
    "(>:@(0 * +/@i.@10) + ])^:_ ] 0",
    "(] + 0 * +/@i.@100)^:1000000 ] 0",
    "(] + 0 * +/@i.@100)^:(i.1000000) ] 0",
    "] F.. (+ 0 * +/@i.@100@[) i.1000000",
])
def test_ctrl_c_ends_long_loops(alarm_interrupt, src):
    k = y.compile("j", src)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    with pytest.raises(KeyboardInterrupt):
        k.run([], None, False)
