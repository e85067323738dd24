"""APL definitions: dfns, tradfns, ⎕FX, control structures, axis brackets, variants, user operators."""
import pytest

import rarare._yol as y
from test_apl import error_line, run

ORIGINS = [0, 1]
T = "(2 3⍴1 2 3 4 5 6)"  # a 2-by-3 table the same in both origins


# Source, value, display. Axes and indices are written from ⎕IO, so each
# row holds in both origins.
RESULTS = [
    # dfns: one line, several statements, guards, ⍺← defaults
    ("{⍵+1} 3", 4, "4"),
    ("2 {⍺×⍵} 3", 6, "6"),
    ("{⍺←10 ⋄ ⍺+⍵} 3", 13, "13"),
    ("2 {⍺←10 ⋄ ⍺+⍵} 3", 5, "5"),
    ("{\n  a←⍵+1\n  a×2\n} 3", 8, "8"),
    ("{⍵>0:1 ⋄ ⍵<0:¯1 ⋄ 0}¨ 5 ¯5 0", [1, -1, 0], "1 ¯1 0"),
    ("{x←⍵ ⋄ x+1 ⋄ 2} 5", 2, "2"),
    ("f←{⍵×2} ⋄ f f 3", 12, "12"),
    ("{1 ⋄ } 2", 1, "1"),
    # ∇ recursion
    ("{⍵≤1:1 ⋄ ⍵×∇ ⍵-1} 5", 120, "120"),
    ("{⍵≤1:⍵ ⋄ (∇ ⍵-1)+∇ ⍵-2} 10", 55, "55"),
    ("{⍵=0:⍬ ⋄ ⍵,∇ ⍵-1} 3", [3, 2, 1], "3 2 1"),
    ("f←{⍵≤1:1 ⋄ ⍵×f ⍵-1} ⋄ f 5", 120, "120"),
    # lexical scope: the inner dfn reads the outer one's local, not the global
    ("x←1 ⋄ r←{x←⍵ ⋄ {x+⍵} 10} 5 ⋄ x r", [1, 15], "1 15"),
    ("x←1 ⋄ g←{x×1} ⋄ {x←⍵ ⋄ g 0} 5", 1, "1"),
    ("{y←⍵ ⋄ {{y×⍵} 2} 0} 7", 14, "14"),
    # an enclosing dfn's frames, the most recent first, older recursive calls included
    ("{z←'o' ⋄ {⍵=0:{⊢z}0 ⋄ ⍵=3:∇(z←'m')⊢⍵-1 ⋄ ∇ ⍵-1} 5} 0", "m", "m"),
    ("{z←'o' ⋄ {⍵=0:{⊢z}0 ⋄ ∇ ⍵-1} 5} 0", "o", "o"),
    ("{n←⍵ ⋄ {⍵=0:n ⋄ ⍵=5000:∇(n←1+n)⊢⍵-1 ⋄ ∇ ⍵-1} 10000} 7", 7, "7"),
    ("{n←⍵ ⋄ {⍵=0:{⊢n}0 ⋄ ⍵=5000:∇(n←1+n)⊢⍵-1 ⋄ ∇ ⍵-1} 10000} 7", 8, "8"),
    # indexed assignment writes the variable where the name is found
    ("f←{b←1 2 3 ⋄ {b[⍵]←0}⎕IO+1 ⋄ b} ⋄ f 0", [1, 0, 3], "1 0 3"),
    ("{b←⍵⍴1 ⋄ {b[⍵]←0}¨⎕IO+2 4 6 ⋄ b} 8", [1, 1, 0, 1, 0, 1, 0, 1], "1 1 0 1 0 1 0 1"),
    ("{b←⍵ ⋄ {{b[⎕IO]←⍵}⍵} 9 ⋄ b} 1 2", [9, 2], "9 2"),
    ("b←1 2 3 ⋄ {b[⍵]←0}⎕IO+2 ⋄ b", [1, 2, 0], "1 2 0"),
    ("b←1 2 3 ⋄ r←{b←⍵ ⋄ b[⎕IO]←0 ⋄ b} 4 5 ⋄ r,b", [0, 5, 1, 2, 3], "0 5 1 2 3"),
    ("b←1 2 3 ⋄ {b←⍵ ⋄ {b[⎕IO]←0}0 ⋄ b} 4 5", [0, 5], "0 5"),
    # execute inside a dfn
    ("f←{⍎'Q←⍵×2'} ⋄ 1+f 3", 7, "7"),
    # a function a dfn names shadows an outer one; outer ones stay visible
    ("F←{⍵} ⋄ {F←{⍵+1} ⋄ F ⍵} 1", 2, "2"),
    ("∇R←F X\nR←X×2\n∇\n{F ⍵} 3", 6, "6"),
    # dfns as operands
    ("{⍺+⍵}/ 1 2 3 4", 10, "10"),
    ("{⍺+⍵}⌿ " + T, [5, 7, 9], "5 7 9"),
    ("{⍵×2}¨ 1 2 3", [2, 4, 6], "2 4 6"),
    ("2 {⍺-⍵}⍨ 5", 3, "3"),
    ("1 2 ∘.{⍺×⍵} 3 4", [[3, 4], [6, 8]], "3 4\n6 8"),
    ("{+/⍵}⍤1 ⊢ " + T, [6, 15], "6 15"),
    ("{⍺+⍵}\\ 1 2 3", [1, 3, 6], "1 3 6"),
    # dfn operators: ⍺⍺ ⍵⍵, function and value operands, computed operands, ∇∇
    ("+{⍺⍺/⍵} 1 2 3", 6, "6"),
    ("2 (+{⍺ ⍺⍺ ⍵}) 3", 5, "5"),
    ("- {⍵⍵ ⍺⍺ ⍵} | ¯3", 3, "3"),
    ("1 2 {⍺⍺,⍵} 3", [1, 2, 3], "1 2 3"),
    ("n←2 ⋄ n {⍺⍺+⍵} 3", 5, "5"),
    ("(1+1) {⍺⍺+⍵} 3", 5, "5"),
    ("n←5 ⋄ - {⍺⍺ ⍵+⍵⍵} n ⊢ 1", -6, "¯6"),
    ("twice←{⍺⍺ ⍺⍺ ⍵} ⋄ -twice 3", 3, "3"),
    ("twice←{⍺⍺ ⍺⍺ ⍵} ⋄ (1∘+)twice 3", 5, "5"),
    ("op←{⍵=0:⍺⍺ 0 ⋄ ⍺⍺ ⍺⍺ ∇∇ ⍵-1} ⋄ (1∘+) op 3", 4, "4"),
    ("pow←{⍺←⍵⍵ ⋄ ⍺=0:⍵ ⋄ (⍺-1)(⍺⍺ ∇∇ ⍵⍵) ⍺⍺ ⍵} ⋄ (2∘×) pow 3 ⊢ 1", 8, "8"),
    ("o←{⍺⍺ ⍵} ⋄ i←{⍺⍺ ⍵} ⋄ (-o) i 2", -2, "¯2"),
    # tradfns: monadic, dyadic, niladic, result and none, locals, globals
    ("∇R←F X\nR←X+1\n∇\nF 3", 4, "4"),
    ("∇R←X F Y\nR←X×Y\n∇\n2 F 3", 6, "6"),
    ("∇R←N\nR←42\n∇\nN+1", 43, "43"),
    ("T←0\n∇R←F X;T\nT←X\nR←T×2\n∇\n(F 5),T", [10, 0], "10 0"),
    ("∇R←F X\nG←X\nR←X\n∇\nF 7\nG", 7, "7"),
    ("∇R←G X\nR←F X\n∇\n∇R←F X\nR←X×3\n∇\nG 4", 12, "12"),
    ("∇R←F X\n[1] R←X-1\n∇\nF 4", 3, "3"),
    # labels and → branches
    ("∇R←F N;I\nR←0\nI←0\nL:I←I+1\nR←R+I\n→(I<N)/L\n∇\nF 4", 10, "10"),
    ("∇R←F X\nR←1\n→0\nR←2\n∇\nF 0", 1, "1"),
    ("∇R←F X\nR←0\n→(X>0)/POS\n→0\nPOS:R←1\n∇\n(F 5),F ¯5", [1, 0], "1 0"),
    ("∇R←F X\nR←X\n\n⍝ a comment\n→4\nR←99\n∇\nF 1", 1, "1"),
    # out of a structure to a label, and back to a structure's first line
    ("∇R←F N\nR←0\n:While 1\nR←R+1\n→(R>3)/L\n:EndWhile\nL:R←R×10\n∇\nF 0", 40, "40"),
    ("∇R←F N\nR←0\n:While R<N\nR←R+1\n:EndWhile\nN←N+1\n→(N<6)/2\n∇\nF 3", 5, "5"),
    # recursion, the axis name of a header
    ("∇R←F N\n:If N≤1\nR←1\n:Else\nR←N×F N-1\n:EndIf\n∇\nF 5", 120, "120"),
    ("∇R←F[K] Y\nR←+/[K] Y\n∇\nF[⎕IO+1] " + T, [6, 15], "6 15"),
    ("∇R←F[K] Y\nR←+/[K] Y\n∇\nF[⎕IO] " + T, [5, 7, 9], "5 7 9"),
    # ⎕FX of literal text
    ("⎕FX 'R←F X' 'R←X×10'", "F", "F"),
    ("⎕FX 'R←F X' 'R←X×10'\nF 2", 20, "20"),
    ("⎕FX 'R←A G B' 'R←A-B'\n5 G 2", 3, "3"),
    # blank and comment-only texts are no lines and take no number
    ("⎕FX 'R←F X' 'R←X' '' '  ⍝ c' '→4' 'R←99' 'R←R+1'\nF 1", 2, "2"),
    # control structures
    (":If 1\n10\n:Else\n20\n:EndIf", 10, "10"),
    (":If 0\n10\n:Else\n20\n:End", 20, "20"),
    ("∇R←F X\n:If X=1\nR←'one'\n:ElseIf X=2\nR←'two'\n:Else\nR←'many'\n:EndIf\n∇\n(F 1)(F 2)(F 3)",
     ["one", "two", "many"], " one two many "),
    ("x←0\n:While x<5\nx←x+1\n:EndWhile\nx", 5, "5"),
    ("x←0\n:Repeat\nx←x+2\n:Until x≥5\nx", 6, "6"),
    ("x←9\n:Repeat\nx←x+1\n:Until 1\nx", 10, "10"),
    ("s←0\n:For i :In 1 2 3 4\ns←s+i\n:EndFor\ns", 10, "10"),
    ("s←0\n:For a b :In (1 2)(3 4)\ns←s+a×b\n:EndFor\ns", 14, "14"),
    ("s←''\n:For c :In 'abc'\ns←c,s\n:EndFor\ns", "cba", "cba"),
    ("s←0\n:For i :In 1 2 3 4 5\n:If i=4\n:Leave\n:EndIf\ns←s+i\n:EndFor\ns", 6, "6"),
    ("s←0\n:For i :In 1 2 3 4 5\n:If 0=2|i\n:Continue\n:EndIf\ns←s+i\n:EndFor\ns", 9, "9"),
    ("x←0\n:While 1\nx←x+1\n:If x=3\n:Leave\n:EndIf\n:EndWhile\nx", 3, "3"),
    ("∇R←F X\nR←1\n:If X\nR←2\n:Return\n:EndIf\nR←3\n∇\n(F 1),F 0", [2, 3], "2 3"),
    (":Select 2\n:Case 1\n10\n:CaseList 2 3\n20\n:Else\n30\n:EndSelect", 20, "20"),
    (":Select 'b'\n:Case 'a'\n1\n:Case 'b'\n2\n:EndSelect", 2, "2"),
    (":Select 9\n:Case 1\n10\n:Else\n30\n:EndSelect", 30, "30"),
    (":If 1\n:AndIf 0\n1\n:Else\n2\n:EndIf", 2, "2"),
    (":If 0\n:OrIf 1\n1\n:Else\n2\n:EndIf", 1, "1"),
    (":If 1\n:AndIf 0\n:OrIf 1\n1\n:Else\n2\n:EndIf", 1, "1"),
    ("x←0\n:For i :In ⍬\nx←1\n:EndFor\nx", 0, "0"),
    # axis brackets: reductions and scans along any axis
    ("+/[⎕IO] " + T, [5, 7, 9], "5 7 9"),
    ("+/[⎕IO+1] " + T, [6, 15], "6 15"),
    ("+⌿[⎕IO+1] " + T, [6, 15], "6 15"),
    ("×/[⎕IO] " + T, [4, 10, 18], "4 10 18"),
    ("+\\[⎕IO] " + T, [[1, 2, 3], [5, 7, 9]], "1 2 3\n5 7 9"),
    ("+⍀[⎕IO+1] " + T, [[1, 3, 6], [4, 9, 15]], "1 3  6\n4 9 15"),
    ("k←⎕IO ⋄ +/[k] " + T, [5, 7, 9], "5 7 9"),
    ("+/[⎕IO+1] 2 2 2⍴1 2 3 4 5 6 7 8", [[4, 6], [12, 14]], " 4  6\n12 14"),
    # reverse, rotate, replicate, take, drop, scalar functions along an axis
    ("⌽[⎕IO] " + T, [[4, 5, 6], [1, 2, 3]], "4 5 6\n1 2 3"),
    ("⊖[⎕IO+1] " + T, [[3, 2, 1], [6, 5, 4]], "3 2 1\n6 5 4"),
    ("1⌽[⎕IO] " + T, [[4, 5, 6], [1, 2, 3]], "4 5 6\n1 2 3"),
    ("1 0 1/[⎕IO+1] " + T, [[1, 3], [4, 6]], "1 3\n4 6"),
    ("0 1⌿[⎕IO] " + T, [[4, 5, 6]], "4 5 6"),
    ("2↑[⎕IO+1] " + T, [[1, 2], [4, 5]], "1 2\n4 5"),
    ("1↓[⎕IO] " + T, [[4, 5, 6]], "4 5 6"),
    (T + "+[⎕IO+1] 10 20 30", [[11, 22, 33], [14, 25, 36]], "11 22 33\n14 25 36"),
    (T + "×[⎕IO] 1 10", [[1, 2, 3], [40, 50, 60]], " 1  2  3\n40 50 60"),
    # catenate, laminate (fractional axes), ravel with axis lists
    ("1 2,[⎕IO] 3 4", [1, 2, 3, 4], "1 2 3 4"),
    (T + ",[⎕IO] 7 8 9", [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "1 2 3\n4 5 6\n7 8 9"),
    ("1 2 3,[⎕IO-0.5] 4 5 6", [[1, 2, 3], [4, 5, 6]], "1 2 3\n4 5 6"),
    ("1 2 3,[⎕IO+0.5] 4 5 6", [[1, 4], [2, 5], [3, 6]], "1 4\n2 5\n3 6"),
    (",[⎕IO-0.5] 1 2 3", [[1, 2, 3]], "1 2 3"),
    (",[⎕IO+0.5] 1 2 3", [[1], [2], [3]], "1\n2\n3"),
    ("⍴,[⎕IO+0 1] 2 3 4⍴0", [6, 4], "6 4"),
    ("⍴,[⎕IO+1 2] 2 3 4⍴0", [2, 12], "2 12"),
    ("⍴,[⍬] 2 3⍴0", [2, 3, 1], "2 3 1"),
    # enclose and mix along axes
    ("⊂[⎕IO] " + T, [[1, 4], [2, 5], [3, 6]], " 1 4  2 5  3 6 "),
    ("⊂[⎕IO+1] " + T, [[1, 2, 3], [4, 5, 6]], " 1 2 3  4 5 6 "),
    ("⊃[⎕IO] (1 2)(3 4)", [[1, 3], [2, 4]], "1 3\n2 4"),
    ("⍴⊂[⎕IO+0 1] 2 3 4⍴0", [4], "4"),
    ("↓[⎕IO] " + T, [[1, 4], [2, 5], [3, 6]], " 1 4  2 5  3 6 "),
    ("(⎕IO+1)⌷[⎕IO+1] " + T, [2, 5], "2 5"),
    ("1 2⍪[⎕IO-0.5] 3 4", [[1, 2], [3, 4]], "1 2\n3 4"),
    ("⍪[⎕IO+0.5] 1 2 3", [[1], [2], [3]], "1\n2\n3"),
    # variants
    ("1 = 1+1e¯14", True, "1"),
    ("1 =⍠('CT' 0) 1+1e¯14", False, "0"),
    ("1 =⍠('ct' 0) 1+1e¯14", False, "0"),
    ("⍳⍠('IO' 0) 3", [0, 1, 2], "0 1 2"),
    ("⍳⍠('IO' 1) 3", [1, 2, 3], "1 2 3"),
    ("2 3 ⍳⍠('IO' 0) 3", 1, "1"),
    ("⍋⍠('IO' 0)('CT' 0) 3 1 2", [1, 2, 0], "1 2 0"),
    # over and before
    ("-⍥| ¯3", -3, "¯3"),
    ("2 -⍥| ¯3", -1, "¯1"),
    ("2 -⍛× 3", -6, "¯6"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,value,display", RESULTS)
def test_results(src, value, display, origin):
    got, text, _ = run(src, origin)
    assert got == value
    assert text == display


def test_dfn_result_setting():
    src = "{x←⍵ ⋄ x+1 ⋄ 2} 5"
    assert run(src)[0] == 2
    assert run(src, dfn_result="first-non-assignment")[0] == 6


def test_output_of_a_function_without_result():
    _, _, out = run("∇F X\n⎕←X×2\n∇\nF 3")
    assert out == "6\n"


def test_operands_are_bound_for_one_call():
    # An inner call with other operands leaves the outer call's operands in place.
    assert run("o←{⍵=0:⍺⍺ 0 ⋄ a←(1∘+) ∇∇ 0 ⋄ a,⍺⍺ ⍵} ⋄ - o 5")[0] == [1, -5]
    # After the call ⍺⍺ means nothing again.
    assert error_line("o←{⍺⍺ ⍵} ⋄ r←- o 1 ⋄ ⍺⍺") == "value error: undefined name: ⍺⍺"


# Source, first line of the error; {o} is the index origin.
ERRORS = [
    # control structures
    (":If 1\nx\n:EndWhile", "parse error: :EndWhile has no matching opening word"),
    (":Select 1\n:EndIf", "parse error: expected :EndSelect here, not :EndIf"),
    (":Select 1\n2\n:Case 1\n:EndSelect", "parse error: this block needs a :EndSelect"),
    (":If 1\nx←1", "parse error: this block needs a :EndIf"),
    (":If\n1\n:EndIf", "parse error: this control word needs a condition"),
    (":If 1\n1\n:ElseIf\n2\n:EndIf", "parse error: this control word needs a condition"),
    (":If :Else\n:EndIf", "parse error: unexpected :Else"),
    (":Repeat 1\n:Until 1", "parse error: :Repeat takes no condition"),
    (":Repeat\n1", "parse error: this :Repeat needs an :Until"),
    (":For i\n:EndFor", "parse error: :For needs an :In"),
    (":For :In 2\n:EndFor", "parse error: :For needs a name to bind"),
    (":For 1 :In 2\n:EndFor", "parse error: :For binds names, one per item"),
    (":For i :In\n:EndFor", "parse error: :In needs a value"),
    (":EndIf", "parse error: :EndIf has no matching opening word"),
    ("∇R←F X\n:End\n∇", "parse error: :End has no matching opening word"),
    ("∇R←F X\n:Else\n∇", "parse error: :Else has no matching opening word"),
    # words that take nothing after them, leftovers after a top-level structure
    ("∇R←F X\nR←X\n:Return 5\n∇", "parse error: :Return takes nothing after it"),
    (":While 1\n:Leave 2\n:EndWhile", "parse error: :Leave takes nothing after it"),
    (":While 1\n:Continue x\n:EndWhile", "parse error: :Continue takes nothing after it"),
    (":If 1\n2\n:EndIf 3", "parse error: :EndIf takes nothing after it"),
    (":If 0\n2\n:Else 3\n4\n:EndIf", "parse error: :Else takes nothing after it"),
    (":While 0\n:End x", "parse error: :End takes nothing after it"),
    (":If 1\nx←1\nL: :EndIf\ny←2",
     "parse error: this line follows the end of its control structure, whose closing word has a label"),
    (":If 1\nx←1\nL: :EndIf\n:EndIf", "parse error: :EndIf has no matching opening word"),
    # a branch to a line inside a structure, also the last one, from outside or within
    *[(src, "not supported yet: a branch INTO a control structure, which line 4 is inside of, is not supported yet")
      for src in [
          "∇R←F N\nR←0\n→L\n:While R<5\nL:R←R+1\n:EndWhile\n∇\nF 0",
          "∇R←F N\nR←0\n→L\n:While R<5\nL:R←R+1\n:EndWhile\nR←R×10\n∇\nF 0",
          "∇R←F N\nR←0\n→L\n:If N=0\nL:R←R+1\n:EndIf\n∇\nF 0",
          "∇R←F N\nR←0\n→L\n:For I :In ⍳3\nL:R←R+I\n:EndFor\n∇\nF 0",
          "∇R←F N\nR←0\n→L\n:Repeat\nL:R←R+1\n:Until R>3\n∇\nF 0",
          "∇R←F N\nR←0\n:While R<5\nR←R+1\nL:→(R<3)/L\n:EndWhile\n∇\nF 0",
          "∇R←F N\nR←0\n→4\n:While R<5\n:EndWhile\n∇\nF 0",
      ]],
    # headers and definitions
    ("∇F X Y Z\n∇", "parse error: a ∇ definition header names a function and its arguments"),
    ("∇R←F[K][L] Y\n∇", "parse error: a ∇ header names one axis at most"),
    ("∇R←F[2] Y\n∇", "parse error: a ∇ header's [X] names one axis"),
    ("∇{R}←F Y\n∇", "parse error: this is not a ∇ definition header"),
    ("∇R←F X\nR←X", "parse error: this definition has no closing ∇"),
    ("∇R←F X\nR←X ∇", "parse error: this definition has no closing ∇"),
    ("∇R←F X\n∇\nF 1", "value error: ∇F did not set its result R"),
    ("⎕FX 'R←F X' T", "not supported yet: ⎕FX on a definition that is not literal text in the program is not supported yet"),
    ("⎕FX '' 'x'", "parse error: ⎕FX starts with the definition's header"),
    ("∇R←F X\nR←1\n\n:If X\nR←2\n→3\n:EndIf\n∇\nF 1",
     "not supported yet: a branch INTO a control structure, which line 3 is inside of, is not supported yet"),
    ("⎕FX 'R←F X' 'R←1' '' ':If X' 'R←2' '→3' ':EndIf'\nF 1",
     "not supported yet: a branch INTO a control structure, which line 3 is inside of, is not supported yet"),
    ("⎕FX 'R←F X' 'a⋄b'", "not supported yet: a ⋄ inside a ⎕FX line is not supported yet"),
    ("{⎕FX 'F'} 0", "not supported yet: ⎕FX inside another definition is not supported yet"),
    ("∇R←F[K] Y\nR←K\n∇\nF 1", "value error: undefined name: K"),
    ("∇R←F Y\nR←Y\n∇\nF[{o}] 2", "domain error: ∇F takes no axis: its header names none"),
    # dfns
    ("{⍵", "parse error: unmatched {"),
    ("{x:} 1", "parse error: this needs an expression"),
    ("{:1} 1", "parse error: this needs an expression"),
    ("{∇∇ ⍵} 1", "parse error: ∇∇ names the operator it stands in, and this dfn mentions neither ⍺⍺ nor ⍵⍵"),
    ("{⍵>0:2 ⋄ 1} 1 2", "domain error: a guard's condition must be a single 0 or 1"),
    ("{⍺+⍵} 1", "value error: undefined name: ⍺"),
    ("{q[⎕IO]←0}0", "value error: undefined name: q"),
    # an operator calls itself with ∇∇, not by the name it is given
    ("op←{⍵=0:⍺⍺ 0 ⋄ ⍺⍺ op ⍵-1} ⋄ (1∘+) op 3", "value error: undefined name: op"),
    ("{⍺⍺ ⍵⍵ ⍵}", "parse error: ⍵⍵ needs an operand on the operator's right"),
    ("{⍺⍺ ⍵⍵ ⍵}+ 1", "parse error: ⍺⍺ needs an operand on the operator's left"),
    ("{⍺⍺ ⍵}", "parse error: ⍺⍺ needs an operand on the operator's left"),
    ("a←1 ⋄ b←2 ⋄ a {⍺⍺+⍵⍵} b", "not supported yet: both operands of an operator computed at once is not supported yet"),
    # axis brackets
    (",[{o}-1] 1", "domain error: axis {m1} does not exist: they start at {o}"),
    (",[{o}-1.5] 1", "domain error: axis {m15} lies before the first one, which is {o}"),
    (",[1.5 2] 1", "parse error: only one axis may name a gap between axes"),
    (",['a'] 1", "parse error: an axis must be a number"),
    (",[2 2⍴1] 1", "parse error: an axis specification is one number or a vector"),
    ("+/[{o}+0 1] " + T, "domain error: +/ folds one whole axis, not 0 1"),
    ("⌽[{o}+0 1] " + T, "domain error: ⌽ takes one whole axis, not 0 1"),
    ("⍳[{o}] 3", "not supported yet: axis specification for ⍳ is not supported yet"),
    ("+¨[{o}] 3", "not supported yet: axis specification for ¨ is not supported yet"),
    ("⌽[{o}", "parse error: unterminated axis specification"),
    ("+/[{o}+5] " + T, "rank error: axis 5 does not exist: the axes are 0 to 1"),
    ("+/[{o}+4294967296] " + T, "rank error: axis 4294967296 does not exist: the axes are 0 to 1"),
    ("⊤[¯1]", "parse error: ⊤[N] takes one width at or above zero"),
    ("⊤[4294967296]", "domain error: ⊤[N] takes a width below 4294967296, not 4294967296"),
    ("n←8 ⋄ ⊤[n]", "not supported yet: a computed digit count (⊤[N]) is not supported yet"),
    ("⌹[3]", "domain error: ⌹ has no function numbered 3"),
    ("⌹[1]", "not supported yet: ⌹[1], the QR factorization is not supported yet"),
    # variants
    ("1 =⍠('CT' 1) 1", "domain error: a comparison tolerance lies between 0 and 1"),
    ("+⍠('CT' 0.1)", "domain error: the comparison tolerance is not an option of +: it consults none"),
    ("=⍠('CT' ⍬)", "domain error: a comparison tolerance is a number"),
    ("⍳⍠('IO' 2) 3", "domain error: an index origin is 0 or 1"),
    ("⍳⍠('IO' 0.5) 3", "domain error: an index origin is a whole number"),
    ("+⍠('IO' 0)", "domain error: the index origin is not an option of +"),
    ("=⍠('Mode' 'x')", "not supported yet: the variant option MODE (f⍠v) is not supported yet"),
    ("=⍠v", "not supported yet: a computed variant option (f⍠v with a name or an expression) is not supported yet"),
    ("=⍠('CT')", "parse error: a variant option is a name and a value"),
    ("=⍠(1 'x')", "parse error: a variant option starts with its name"),
    ("=⍠('CT' 0", "parse error: unmatched ( after ⍠"),
    # operators with a value operand
    ("+⍥2", "not supported yet: ⍥ with a value operand is not supported yet"),
    ("2⍛+", "not supported yet: ⍛ with a value operand is not supported yet"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,line", ERRORS)
def test_errors(src, line, origin):
    def fill(text):
        return text.replace("{o}", str(origin)).replace("{m1}", str(origin - 1)).replace("{m15}", f"{origin - 1.5:g}")

    assert error_line(fill(src), origin) == fill(line)


def test_deep_recursion_reading_an_outer_local_reaches_the_depth_bound():
    # Each lookup passes the run of recursive calls' frames in one step (it took 21 s).
    line = error_line("{y←⍵ ⋄ { ∇ {y×⍵} 2} 0} 7", 1)
    assert line.startswith("domain error: explicit definitions called each other more than ")


@pytest.mark.parametrize("src,text", [
    ("y←1\n:If 1\nx←5", "parse error: this block needs a :EndIf\n  x←5\n  ^^^"),
    ("y←1\n:Repeat\nx←5", "parse error: this :Repeat needs an :Until\n  x←5\n  ^^^"),
    ("∇R←F X\nR←X\n:While 1\nR←R+1\n∇", "parse error: this block needs a :EndWhile\n  R←R+1\n  ^^^^^"),
    ("y←1\n:Select 1\n:Case 1\nx←5", "parse error: this block needs a :EndSelect\n  x←5\n  ^^^"),
])
def test_unclosed_blocks_point_at_their_last_line(src, text):
    with pytest.raises(y.YolError) as e:
        run(src)
    assert str(e.value) == text


def test_strict_loop_words():
    src = "∇F X\n:Leave\n∇"
    run(src)  # lenient: accepted anywhere
    assert error_line(src, control_strictness="strict") == "parse error: :Leave belongs inside a loop"
    assert error_line("∇F X\n:Continue\n∇", control_strictness="strict") == (
        "parse error: :Continue belongs inside a loop")
    run("∇F X\n:While 0\n:If 1\n:Leave\n:EndIf\n:EndWhile\n∇", control_strictness="strict")


def test_strict_conditions():
    src = ":If 1 1\n1\n:EndIf"
    assert run(src)[0] == 1
    assert error_line(src, control_strictness="strict") == "domain error: a condition must be a single value"


def test_parameters_inside_definitions():
    assert y.compile("apl", "{⍵+{n}} 1").run([[10, 20]], print, True)[1] == "11 21"
    k = y.compile("apl", ":If {c}\n1\n:Else\n2\n:EndIf")
    assert [k.run([c], print, True)[0] for c in (1, 0)] == [1, 2]
