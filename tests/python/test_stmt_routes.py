"""The statement loop's fast routes (leaves read in place, assignments bound alone) against the
general evaluator (RARARE_PLAIN_EVAL=1): the same values, displays and errors with their
positions, at 1 and 4 threads."""
import json
import os
import random
import subprocess
import sys

import pytest

CHILD = r'''
import json, sys
import rarare._yol as y
out = []
for lang, src in json.loads(sys.stdin.read()):
    try:
        v, t = y.compile(lang, src).run([], None, True)
        out.append("ok " + repr(t))
    except y.YolError as e:
        out.append("error " + str(e))
print(json.dumps(out))
'''

FIXED = [
    # x read after y's assignment sees the new value; y read before x's assignment the old.
    ("j", "f =: 3 : 0\na =. 1\nb =. a + (a =. 5)\nc =. (a =. 7) + a\nb , c , a\n)\nf 0"),
    ("j", "f =: 3 : 0\ns =. 0\ni =. 0\nwhile. i < y do.\n  s =. s + i\n  i =. i + 1\nend.\n)\nf 10"),
    ("j", "f =: 3 : 0\ni =. 0\nwhile. i < y do.\n  i =. i + 1\n  q =. undefined + i\nend.\n)\nf 3"),
    ("j", "f =: 3 : 0\nr =. ''\nfor_w. i. y do. r =. r , 'ab' end.\nr =. r , 1\n)\nf 3"),
    ("j", "f =: 3 : 0\nwhile. 1 do. y =. y + 1 end.\n)\nf 0"),
    ("j", "fib =: 3 : 0\nif. y < 2 do. y else. (fib y - 1) + fib y - 2 end.\n)\nfib 15"),
    ("j", "g =: 4 : 0\nz =. x * y\nz =. z - x\n)\n3 g 4 5"),
    ("j", "f =: 3 : 0\na =. y\nb =. a\na =. 0 (1) } a\nb , a\n)\nf 1 2 3"),
    ("j", "f =: 3 : 0\nn =. y\n(n =. n , n) =. 1\n)\nf 1"),
    ("j", "f =: 3 : 0\nt =. 0\nlabel_a.\nt =. t + y\ny =. y - 1\nif. y do. goto_a. end.\nt\n)\nf 100"),
    ("j", "f =: 3 : 0\nx =. 2\ny + x\n)\nf 'a'"),
    ("apl", "fib←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}\nfib 12"),
    ("apl", "∇R←F N;I\nI←0\nR←0\n:While I<N\n  R←R+I\n  I←I+1\n:EndWhile\n∇\nF 100"),
    ("apl", "∇Z←F N\nZ←⍬\nL:Z←Z,N\nN←N-1\n→(N>0)/L\n∇\nF 5"),
    ("apl", "∇Z←F N\nZ←N+'a'\nZ←1\n∇\nF 5"),
    ("apl", "{a←⍵ ⋄ b←a+1 ⋄ a×b} 3"),
]
# Globals and named verbs read by the same node while the names change around it.
GLOBALS = [
    ("j", "k =: 5\nf =: 3 : 0\nr =. ''\nfor_j. i. 4 do.\n  r =. r , k\n  if. j = 1 do. k =. 100 end.\nend.\nr\n)\n(f 0) , k"),
    ("j", "k =: 5\nf =: 3 : 0\nr =. ''\nfor_j. i. 4 do.\n  r =. r , k\n  k =: k + 1\nend.\nr\n)\nf 0"),
    ("j", "k =: 5\nf =: 3 : 0\nr =. ''\nfor_j. i. 4 do.\n  r =. r , k\n  if. j = 1 do. 4!:55 <'k'\n  k =: 9 end.\nend.\nr\n)\nf 0"),
    ("j", "k =: 5\nf =: 3 : 0\nr =. ''\nfor_j. i. 4 do.\n  r =. r , k\n  if. j = 1 do. 4!:55 <'k' end.\nend.\nr\n)\nf 0"),
    ("j", "k_z_ =: 3\nf =: 3 : 0\nr =. ''\nfor_j. i. 3 do.\n  r =. r , k\n  if. j = 0 do. k =: 4 end.\n  if. j = 1 do. 4!:55 <'k' end.\nend.\nr\n)\nf 0"),
    ("j", "k =: 1\nk_foo_ =: 2\nf =: 3 : 0\nr =. ''\nfor_j. i. 4 do.\n  r =. r , k\n  cocurrent > j { 'foo';'base';'foo';'base'\nend.\nr\n)\nf 0"),
    ("j", "g =: 3 : 0\nif. y = 2 do. g =: 3 : 'y + 100' end.\nif. y = 0 do. 0 else. y + g y - 1 end.\n)\ng 3"),
    ("j", "g =: 3 : 0\nif. y = 2 do. 4!:55 <'g' end.\nif. y = 0 do. 0 else. y + g y - 1 end.\n)\ng 3"),
    ("j", "g =: 3 : 0\nif. y = 2 do. 4!:55 <'g'\n  g =: 3 : 'y * 100' end.\nif. y = 0 do. 0 else. y + g y - 1 end.\n)\ng 3"),
    ("j", "k =: 10\ng =: 3 : 'y + k'\ng\"0 i. 200"),
    ("j", "h =: 3 : 'k'\nk =: 5\nf =: 3 : 0\nk =. 6\n(h 0) , k\n)\n(h 0) , (f 0) , h 0"),
    ("apl", "∇R←F N;I\nR←0\nI←0\n:While I<N\n  R←R+K\n  K←K×2\n  I←I+1\n:EndWhile\n∇\nK←1\nF 4"),
    ("apl", "K←3\nf←{⍵=0:K ⋄ K←K+1 ⋄ K+f ⍵-1}\nf 4"),
    ("apl", "g←{⍵+1}\nf←{⍵=0:0 ⋄ (g ⍵)+f ⍵-1}\nf 5"),
]
# Locals whose entries lie at other places in the frame from call to call, erased, made by ".
# and read from an enclosing definition's frame.
LOCALS = [
    ("j", "g =: 3 : 0\np =. 1\nq =. 2\nr =. 3\np+q+r\n)\nf =: 3 : 0\nif. y do. a =. 1\n  b =. 2 else. b =. 20\n"
          "  a =. 10 end.\na - b\n)\n(g 0) , (f 1) , (g 0) , (f 0) , f 1"),
    ("j", "f =: 3 : 0\na =. 5\nb =. a\n4!:55 <'a'\nc =. 0\nif. 0 = 4!:0 <'a' do. c =. a end.\nb , c , a\n)\nf 0"),
    ("j", "f =: 3 : 0\n\". 'a =. 7'\nb =. a + 1\n\". 'a =. 9'\na , b\n)\nf 0"),
    ("j", "f =: 3 : 0\nif. y = 0 do. 0 return. end.\nif. 2 | y do. o =. y else. e =. y end.\nt =. f y - 1\n"
          "if. 2 | y do. t + o else. t - e end.\n)\nf 10"),
    ("j", "f =: 3 : 0\nif. 2 | y do. a =. y\n  b =. 1 else. b =. 2\n  a =. - y end.\na * b\n)\n+/ f\"0 i. 200"),
    ("j", "f =: 3 : 0\ni =. 0\nwhile. i < 3 do.\n  i =. i + 1\n  4!:55 <'i'\n  i =. 5\nend.\ni\n)\nf 0"),
    ("apl", "f←{a←⍵ ⋄ g←{a+⍵} ⋄ b←g 1 ⋄ a←a+10 ⋄ b,g 1}\nf 3"),
    # A locative and a system name assigned inside a definition take their own routes.
    ("j", "f =: 3 : 0\nk_foo_ =. y\nr =. k_foo_ + 1\nr , k_foo_\n)\ng =: 3 : 'k_foo_'\nr =. f 4\nr , g 0"),
    ("apl", "∇R←F N\n⎕PP←3\nR←÷N\n∇\nF 3"),
    # Locatives and indirect names read as leaves, beside plain names of the same letters.
    ("j", "k_foo_ =: 4\nk =: 1\nf =: 3 : 0\nl =. <'foo'\nr =. (k__l + k) , (- k__l) , k_foo_ * k\n"
          "4!:55 <'k_foo_'\nr , k__l\n)\nf 0"),
]
# Appends and amends in place: the name's entry at other places from call to call, erased
# between the statements, shared with another name, absent from the frame, or held globally.
IN_PLACE = [
    ("j", "f =: 3 : 0\nif. y do. q =. 0 end.\nr =. ''\nfor_w. i. 3 do. r =. r , w end.\nr\n)\n(f 0) , (f 1) , f 0"),
    ("j", "f =: 3 : 0\nr =. 1\nfor_w. i. 3 do.\n  r =. r , w\n  if. w = 1 do. 4!:55 <'r' end.\nend.\n)\nf 0"),
    ("j", "f =: 3 : 0\nr =. 1 2\ns =. r\nr =. r , 3\nr =. 0 (0) } r\ns , r\n)\nf 0"),
    ("j", "f =: 3 : 0\nr =. i. 3\nfor_w. i. 3 do. r =. (w * 10) w } r end.\nr\n)\nf 0"),
    ("j", "r =: 7\nf =: 3 : 0\nfor_w. i. 3 do. r =. r , w end.\nr\n)\n(f 0) , r"),
    ("j", "r =: 7\nf =: 3 : 0\nfor_w. i. 3 do. r =: r , w end.\nr\n)\n(f 0) , r"),
    ("j", "f =: 3 : 0\nr_a =. 5\nfor_w. i. 3 do. r_a =. r_a , w end.\nr_a\n)\nf 0"),
    ("j", "g =: 3 : 0\nr =. y\nfor_w. i. 2 do. r =. r , w end.\nr\n)\nf =: 3 : 0\nr =. 9\n(g 1) , (g r) , r\n)\nf 0"),
    ("j", "f =: 3 : 0\nr =. ''\nfor_w. i. 3 do. r =. r , 'ab' , w end.\n)\nf 0"),
    ("apl", "∇Z←F N;I\nZ←⍬\nI←0\n:While I<N\n  Z←Z,I\n  I←I+1\n:EndWhile\n∇\n(F 3),F 2"),
]
# Appends of joined pieces, loops whose names the body changes, errors inside loops, break. and
# continue. in each loop form.
def _f(body, arg="0"):
    return ("j", "f =: 3 : 0\n" + body + "\n)\nf " + arg)


LOOPS = [
    _f("r =. 'ab'\ns =. r\nr =. r , 'c' , 'd'\nt =. r\nr =. r , 'e' , 'f'\ns ; t ; r"),
    _f("r =. ''\nr =. r , 'a' , 'b'\nr =. r , 'c' , ''\nr =. r , '' , ''\nr"),
    _f("r =. 0.5 1.5\nr =. r , 1 , 2\nr =. r , 1 , 2.5 , 1r3\nr"),
    _f("r =. 1 0\nr =. r , 1 , 2\nr =. r , 1 , 0\nr"),
    _f("r =. 2 3 $ 'abcdef'\nr =. r , 'x' , 'yz'\nr =. r , 'p' , 'q'\nr"),
    _f("r =. 'ab'\nr =. r , 'c' , 1"),
    _f("r =. 'ab'\nr =. r , 1 , 'c' , 'd'"),
    _f("r =. 1 2\nr =. r , 'c' , 'd'"),
    _f("r =. 'ab'\nr =. r , (s =. 'q') , undefined , 'z'\n"),
    _f("s =. 'n'\nr =. 'ab'\nr =. r , s , (s =. 'q') , s\nr , s"),
    _f("r =. 'ab'\nr =. r , r , (r =. 'xy') , r\nr"),
    _f("r =. <'a'\nr =. r , (<1) , <'bc'\nr =. r , 'x' , 'y'\nr"),
    _f("r =. ,<'a'\nr =. r , (<1) , <'bc'\n$ r"),
    _f("r =. 'ab'\nr =. r , 'a' , 'b' , 'c' , 'd' , 'e' , 'f' , 'g' , 'h' , 'i' , 'j' , 'k' , 'l'\nr"),
    _f("r =. 1 2\nr =. r , 3 , 4 , 5 , 6 , 7 , 8 , 9 , 10 , 'x'"),
    _f("r =. ''\nfor_w. _3 + i. y do. r =. r , (\": w) , ' ' end.\nr", "8"),
    _f("r =. ''\nfor_w. 1e10 _2.5 1r2 12345678901 do. r =. r , (\": w) , ',' end.\nr"),
    _f("r =. ''\nfor_w. 9999 10000 _999 _1000 0 _9223372036854775807 do. r =. r , (\": w) , (\": w = 0) , '|' end.\nr"),
    _f("r =. 0 $ 0\nfor_w. i. 4 do. r =. r , w , w * 2 end.\nr"),
    _f("r =. ''\nfor_w. i. 4 do.\n  r =. r , 'ab' , (\": w_index)\n  w =. 'changed'\n  w_index =. 10\nend.\nr ; w ; w_index"),
    _f("r =. 0\nfor_w. i. 4 do.\n  r =. r , w\n  4!:55 <'w'\n  4!:55 <'w_index'\nend.\nr"),
    _f("r =. ''\nfor_w. 3 2 $ 'abcdef' do. r =. r , w , '|' end.\nr ; w"),
    _f("r =. ''\nfor_w. 'ab' ; 1 2 do. r =. r , < w end.\nr"),
    _f("r =. ''\nfor_w. 7 do. r =. r , w end.\nr ; w ; w_index"),
    _f("r =. 5\nfor_w. i. 0 do. r =. r , w end.\nr"),
    _f("for. i. 3 do. y =. y , 1 end.\ny"),
    _f("r =. ''\nfor_w. i. 5 do.\n  if. w = 3 do. r =. r , undefined end.\n  r =. r , w\nend.\nr"),
    _f("r =. ''\nfor_w. i. 5 do.\n  r =. r , w\n  if. w = 2 do. r =. r , 'x' , 'y' end.\nend.\nr"),
    _f("r =. ''\nfor_w. i. 10 do.\n  if. w = 7 do. break. end.\n  if. 2 | w do. continue. end.\n  r =. r , w , _1\nend.\nr ; w"),
    _f("r =. ''\nfor_w. i. 4 do.\n  r =. r , w\n  if. w = 1 do. continue. end.\nend."),
    _f("for_w. i. 4 do.\n  q =. w\n  if. w = 2 do. break. end.\nend."),
    _f("r =. ''\nfor_i. i. 3 do.\n  for_j. i. 3 do.\n    if. j > i do. break. end.\n    r =. r , (\": i , j) , ';'\n  end.\nend.\nr"),
    _f("r =. ''\nfor_i. i. 2 do.\n  for_i. 'ab' do. r =. r , i end.\n  r =. r , \": i_index\nend.\nr ; i"),
    _f("i =. 0\nr =. ''\nwhile. i < 10 do.\n  i =. i + 1\n  if. i = 3 do. continue. end.\n  if. i = 6 do. break. end.\n  r =. r , i\nend.\nr"),
    _f("i =. 0\nr =. ''\nwhilst. i < 0 do.\n  i =. i + 1\n  r =. r , 'a' , 'b'\n  if. i > 2 do. break. end.\nend.\nr"),
    _f("i =. 0\nwhile. i < 3 do. i =. i + 1 end."),
    _f("i =. 0\nwhile. 'a' do. i =. i + 1 end."),
    _f("while. 1 2 3 do. if. y > 2 do. break. end. y =. y + 1 end.\ny"),
    _f("i =. 0\nwhile. i < 1 + 'a' do. i =. i + 1 end."),
    _f("i =. 0\nwhile. i < 3 do. i =. i + 1 end.\nwhile. undefined do. end."),
    _f("i =. 0\nwhilst. i do. i =. i + 1 end.\ni"),
    _f("i =. 0\nwhile. i do. i =. 1 end.\nuntil =. 0\nif. i do. 1 elseif. y do. 2 elseif. 'a' + 1 do. 3 end."),
    _f("if. y do. 1 elseif. y = 0 do. 2 else. 3 end.", "1 0"),
    _f("i =. 0\nwhile. 3 > i =. i + 1 do. end.\ni"),
    ("apl", "∇Z←F N;I\nZ←''\n:For I :In ⍳N\n  Z←Z,(⍕I),' '\n:EndFor\n∇\nF 12"),
    ("apl", "∇Z←F N;I\nZ←''\n:For I :In 9999 10000 ¯999 ¯1000\n  Z←Z,(⍕I),(⍕I>0),'|'\n:EndFor\n∇\nF 0"),
    ("apl", "∇Z←F N;I\nZ←⍬\n:For I :In ⍳N\n  :If I=3 ⋄ :Continue ⋄ :EndIf\n  :If I=6 ⋄ :Leave ⋄ :EndIf\n  Z←Z,I,-I\n:EndFor\n∇\nF 9"),
    ("apl", "∇Z←F N\nZ←⍬\n:Repeat\n  Z←Z,N,'a'\n  N←N-1\n:Until N=0\n∇\nF 3"),
    ("apl", "∇Z←F N\nZ←⍬\n:Repeat\n  Z←Z,N,N\n  N←N-1\n:Until N=0\n∇\nF 3"),
    ("apl", "∇Z←F N;I\nZ←'ab'\nI←0\n:While I<N\n  Z←Z,'c',Y\n  I←I+1\n:EndWhile\n∇\nF 3"),
    # Loops inside loops and ifs grow the name held before them; a structure that yields nothing,
    # a test that ends the loop early and a caught error keep the value before.
    _f("r =. 0\nfor_i. i. 4 do.\n  for_j. i. 3 do. r =. r , i , j end.\nend.\nr"),
    _f("r =. 0\nfor_i. i. 4 do.\n  if. 2 | i do. for_j. i. 3 do. r =. r , j end. else. 7 end.\nend.\nr"),
    _f("r =. 0\nfor_i. i. 3 do.\n  for_j. i. 2 do.\n    if. i = 1 do. return. end.\n    r =. r , j\n  end.\nend."),
    _f("r =. 5\nfor. i. 3 do. for. i. 0 do. r =. r , 1 end. end."),
    _f("r =. 5\nfor_i. i. 3 do.\n  if. i = 1 do. return. end.\nend."),
    _f("r =. 5\nfor_i. i. 3 do.\n  if. i = 1 do. return. end.\n  r =. r , i\nend."),
    _f("r =. 5\nwhile. if. y do. return. end. 1 do.\n  r =. r , 7\n  y =. 1\nend."),
    _f("r =. 5\nwhile. if. y do. break. end. 1 do.\n  for. i. 2 do. r =. r , 7 end.\n  y =. 1\nend."),
    _f("r =. 5\nfor. i. 2 do.\n  try. r =. r , 1\n  r =. r + 'a' catch. end.\nend."),
    _f("r =. 5\nfor. i. 2 do.\n  for. i. 2 do. r =. r , 1\n  r =. r + 'a' end.\nend."),
    _f("r =. 5\nfor_i. i. 3 do.\n  for_j. i. 2 do. if. j do. continue. end. r =. r , i end.\n  if. i = 1 do. break. end.\nend."),
    ("apl", "∇Z←F N;I;J\nZ←0\n:For I :In ⍳3\n  :For J :In ⍳2\n    Z←Z,I,J\n  :EndFor\n:EndFor\n∇\nF 0"),
    ("apl", "∇Z←F N;I\nZ←0\nI←0\n:While I<3\n  :If I>0 ⋄ :For J :In ⍳2 ⋄ Z←Z,J ⋄ :EndFor ⋄ :EndIf\n  I←I+1\n:EndWhile\n∇\nF 0"),
]
# A joined append with applications nested to about the limit among its pieces.
for depth in (394, 396, 397, 398, 399):
    LOOPS.append(_f("r =. 1 2\nr =. r , 3 , " + "- " * depth + "4 , 5\nr"))
    LOOPS.append(_f("r =. 1 2\nr =. r , (" + "- " * depth + "4) , 5\nr"))

# Calls deep enough to go on on fresh stacks, then shallow and deep again from another level.
DEEP = [
    ("j", "f =: 3 : 0\nif. y = 0 do. 0 else. 1 + f y - 1 end.\n)\ng =: 3 : 0\n(f 20000) , (f 3) , f 20000\n)\n"
          "(f 20000) , (g 0) , f 2"),
]
# Calls taken straight to the definition: named, anonymous and $: calls, monads and dyads, the
# valence refused, arguments the general route converts first, verbs that are no definition,
# errors inside the body, and if./guard values kept, replaced, empty or left by a jump.
CALLS = [
    ("j", "f =: 3 : 'y + 1'\ng =: 4 : 'x * f y'\n(f 1) , (2 g 3) , ((3 : 'y - 1') 5) , 2 (4 : 'x + y') 3"),
    ("j", "f =: 3 : 0\nif. y < 2 do. y else. (f y - 1) + $: y - 2 end.\n)\nf 10"),
    ("j", "f =: 3 : 'y'\n2 f 3"),
    ("j", "f =: 4 : 'x + y'\nf 3"),
    ("j", "f =: 3 : 'g y'\nf 3"),
    ("j", "f =: 3 : '$ y'\n(f $. 1 0 0 1) ; f |: i. 2 3"),
    ("j", "f =: 4 : 'x ,&$ y'\n(|: i. 2 3) f $. 1 0 0 1"),
    ("j", "g =: +/ % #\nf =: 3 : 'g y'\nf 1 2 3 6"),
    ("j", "f =: 3 : 0\na =. y + 1\nb =. a + 'x'\n)\nf 1"),
    ("j", "f =: 3 : 0\n5\nif. y do. 7 end.\n)\n(f 0) , f 1"),
    ("j", "f =: 3 : 0\nif. y do. end.\n)\nf 1"),
    ("j", "f =: 3 : 0\n4\nif. y do. 6 elseif. y = 0 do. else. 8 end.\n)\n(f 0) ; f 1"),
    ("j", "f =: 3 : 0\nif. y do. 1 return. end.\n2\n)\n(f 0) , f 1"),
    ("j", "f =: 3 : 0\nif. 'a' do. 1 end.\n)\nf 0"),
    ("j", "f =: 3 : 0\nif. y , 0 do. 1 else. 0 end.\n)\n(f 1) , f 0"),
    ("j", "f =: 3 : 0\nif. undefined do. 1 end.\n)\nf 0"),
    ("j", "f =: 3 : 0\ntry. if. y do. 1 + 'a' end. catch. 9 end.\n)\n(f 0) ; f 1"),
    ("j", "f =: 3 : 0\nif. y < 2 do. y else. (f y - 1) + f y - 2 end.\n)\nf\"0 i. 12"),
    ("j", "f =: 3 : 0\nr =. 0\nfor_k. i. y do.\n  if. 2 | k do. r =. r + f k - 1 else. r =. r + 1 end.\nend.\nr\n)\nf 6"),
    ("apl", "f←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}\n(f 10),f¨⍳8"),
    ("apl", "f←{⍵:1 ⋄ 2}\nf 2"),
    ("apl", "f←{⍵:1 ⋄ 2}\nf 1 0"),
    ("apl", "g←{⍵}\nf←{⍵=0:0 ⋄ 1+g ⍵-1}\ng←{⍵=0:0 ⋄ 1+f ⍵-1}\nf 9"),
    ("apl", "f←{⍺←10 ⋄ ⍺+⍵}\n(f 1),2 f 3"),
    ("apl", "∇R←F N\n:If N<2\n  R←N\n:Else\n  R←(F N-1)+F N-2\n:EndIf\n∇\nF 10"),
    ("apl", "∇R←F N\nR←1\n:If N\n  :Return\n:EndIf\nR←2\n∇\n(F 0),F 1"),
    ("apl", "∇F N\n:If N\n  1\n:EndIf\n∇\nF 1"),
    # Arguments taken over by the call's frame and grown there: the caller's names and constants keep theirs.
    ("j", "f =: 3 : 0\ny =. y , 9\ny =. 0 (0) } y\n)\na =. 1 2 3\n(f a) ; (f a) ; a ; (f 1 2 3) ; f 1 2 3"),
    ("j", "f =: 4 : 0\nx =. x , y\ny =. y , x\nx ; y\n)\na =. 1 2\n(a f a) ; (a f 5) ; a"),
    ("apl", "∇Z←F N\nN←N,9\nN[1]←0\nZ←N\n∇\nA←1 2 3\n(F A)(F A)A(F 1 2 3)"),
    ("apl", "∇Z←F N;S;T\nZ←⍬\nS←Z\n:For I :In ⍳N\n  Z←Z,I\n  T←Z\n  Z[1]←10×I\n:EndFor\nZ←Z S T\n∇\nF 4"),
    # A name whose value ends the call is taken out of the frame: the caller's copy, a global,
    # an enclosing definition's local, one erased or never set, one read by an executed string,
    # a loop's name returned, and a name ending a loop's body or a result-named function.
    ("j", "f =: 3 : 'y'\ng =: 3 : 0\nif. y do. y return. end.\n0\n)\na =. 1 2 3\n(f a) ; (g a) ; a ; (f a) ; g 0"),
    ("j", "k =: 5\nf =: 3 : 0\nif. y do. k return. end.\nk\n)\n(f 1) , (f 0) , k"),
    ("apl", "f←{a←⍵ ⋄ h←{⍵:a ⋄ ⍵} ⋄ (h 1),h 0}\nf 4"),
    ("j", "f =: 3 : 0\na =. y\n4!:55 <'a'\na\n)\nf 4"),
    ("j", "f =: 3 : 0\nif. y do. q return. end.\n0\n)\n(f 0) , f 1"),
    ("j", "f =: 3 : 0\na =. y\nb =. \". 'a'\nc =. \". 'a'\na , b , c\n)\nf 4"),
    ("j", "f =: 3 : 0\nfor_k. i. 5 do. if. k = y do. k return. end. end.\n_1\n)\n(f 2) , (f 9) , f 0"),
    ("j", "f =: 3 : 0\ni =. 0\nwhile. i < y do. i =. i + 1\ni end.\ni\n)\n(f 3) , f 0"),
    ("j", "f =: 3 : 0\nif. y = 0 do. y return. end.\nf y - 1\n)\n(f 20000) , f 3"),
    ("j", "f =: 3 : 0\nif. y do. a =. y\nelse. b =. 2 end.\na\n)\n(f 1) , f 0"),
    ("j", "f =: 3 : 'y'\n(f\"0 i. 5) , (f\"1 i. 2 2) , f 7"),
    ("apl", "f←{⍵=0:⍺ ⋄ ⍺ f ⍵-1}\n(5 f 3),({⍵}¨⍳5),{a←⍵ ⋄ a} 7"),
    ("apl", "∇R←F N\nR←N\n:If N\n  R\n  :Return\n:EndIf\nR←2\n∇\n(F 0),F 1"),
    ("apl", "f←{⍵<2:⍵ ⋄ q←⍵ ⋄ (∇⍵-1)+∇q-2}\nf 10"),
    # Guards whose test fails, binds a name, or holds for some items.
    ("apl", "f←{(⍵+'a'):1 ⋄ 2}\nf 1"),
    ("apl", "f←{(a←⍵>1):a ⋄ 0}\n(f 2),f 0"),
    ("apl", "f←{2|⍵:⍵ ⋄ -⍵}\n(f¨⍳6),1 f 3"),
    ("apl", "f←{⍵=0:⍺ ⋄ (⍺×⍵) f ⍵-1}\n1 f 10"),
    # Arguments bound where the frame of the level held another definition's names.
    ("j", "p =: 3 : 0\nq =. 1\nq + y\n)\nr =: 4 : 'x - y'\ns =: 4 : 'y'\n(p 1) , (3 r 1) , (p 2) , (5 r 1) , (2 s 3) , p 4"),
    ("apl", "g←{⍺-⍵}\nh←{b←⍵ ⋄ b×2}\n(h 1),(3 g 1),(h 2),(5 g 4),{⍺←1 ⋄ ⍺+⍵} 2"),
]
FIXED += GLOBALS + LOCALS + IN_PLACE + LOOPS + DEEP + CALLS
# Applications nested to about the limit, with leaves at the deepest level.
for depth in (396, 397, 398, 399, 400, 401):
    FIXED.append(("j", "f =: 3 : 0\na =. 1\n" + "(a + " * depth + "a" + ")" * depth + "\n)\nf 0"))
    FIXED.append(("j", "f =: 3 : 0\na =. 1\nb =. " + "- " * depth + "a\n)\nf 0"))
    # A call at the deepest level: a name of a definition, an anonymous one and $:.
    for call in ("g", "(3 : 'y')", "$:"):
        head = "g =: 3 : 'y'\nf =: 3 : 0\nif. y do. y return. end.\na =. 1\n"
        FIXED.append(("j", head + "(a + " * depth + call + " a" + ")" * depth + "\n)\nf 0"))
        FIXED.append(("j", head + "- " * depth + call + " a\n)\nf 0"))

LEAVES = ["a", "b", "c", "y", "1", "2", "_3", "2.5"] * 4 + ["'q'", "undefined"]
VERBS = ["+", "-", "*", "<.", ">.", ",", "=", "<", "#", "{.", "%"]
MONADS = ["-", "#", "|.", "{.", "+/", "<:", ">:"]


def expr(r, depth):
    if depth == 0 or r.random() < 0.35:
        return r.choice(LEAVES)
    k = r.random()
    if k < 0.25:
        return r.choice(MONADS) + " " + expr(r, depth - 1)
    if k < 0.35:
        return "(" + r.choice("abc") + " =. " + expr(r, depth - 1) + ")"
    return expr(r, 0) + " " + r.choice(VERBS) + " " + expr(r, depth - 1)


def program(r):
    body = ["a =. 1", "b =. 2 3", "c =. 0", "i =. 0", "a =. " + expr(r, 2)]
    loop = [r.choice("abc") + " =. " + expr(r, 3) for _ in range(r.randint(1, 3))]
    body += ["while. i < 4 do."] + ["  " + s for s in loop] + ["  i =. i + 1", "end."]
    if r.random() < 0.5:
        body += ["if. " + expr(r, 2) + " do. c =. " + expr(r, 2) + " else. c =. " + expr(r, 1) + " end."]
    body += [r.choice("abc") + " =. " + expr(r, 2) for _ in range(r.randint(0, 2))]
    body.append(r.choice(["a", "b , c", expr(r, 2)]))
    return ("j", "f =: 3 : 0\n" + "\n".join(body) + "\n)\nf " + r.choice(["0", "1 2", "3", "'xy'"]))


def cases():
    r = random.Random(20261217)
    return FIXED + [program(r) for _ in range(300)]


def outcomes(plain, threads, progs):
    env = dict(os.environ)
    env["RARARE_THREADS"] = threads
    env.pop("RARARE_PLAIN_EVAL", None)
    if plain:
        env["RARARE_PLAIN_EVAL"] = "1"
    run = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(progs), env=env, check=True,
                         capture_output=True, text=True, timeout=600)
    return json.loads(run.stdout)


# The fast routes at 1 and 4 threads give the plain evaluator's outcomes, of which more than
# `values` are values and more than `errors` errors.
def routes_agree(progs, values, errors):
    want = outcomes(True, "1", progs)
    assert sum(w.startswith("ok") for w in want) > values
    assert sum(w.startswith("error") for w in want) > errors
    for threads in ("1", "4"):
        got = outcomes(False, threads, progs)
        for (lang, src), g, w in zip(progs, got, want):
            assert g == w, src


def test_fast_routes_match_the_general_evaluator():
    # The table exercises values and errors alike.
    routes_agree(cases(), 50, 50)


# Recursive dfns reading the locals of the dfns around them, the most recent frames first: a
# lookup passes a run of recursive calls' frames in one step where the plain evaluator searches
# each. The pieces of the programs are in a data file.
with open(os.path.join(os.path.dirname(__file__), "data", "scoped_calls"), encoding="utf-8") as _f:
    SCOPED = json.load(_f)


def scoped(r):
    n = r.randint(1, 300)
    src = r.choice(SCOPED["templates"])
    for key, value in (("READ", r.choice(SCOPED["reads"])), ("SET", r.choice(SCOPED["sets"])),
                       ("K", str(r.randint(0, n + 5))), ("N", str(n))):
        src = src.replace(key, value)
    return ("apl", src)


def test_scoped_lookups_match_the_general_evaluator():
    r = random.Random(20261218)
    routes_agree([scoped(r) for _ in range(200)], 50, 10)


# A name read again by the same node after its binding changed answers the new binding.
CHANGED = [
    (0, "5 5 100 100 5"),  # a local made after the global was read hides it
    (1, "5 6 7 8"),        # the global reassigned
    (2, "5 5 9 9"),        # erased and made again
    (4, "3 4 3"),          # a name of the path's locale, then the locale's own, then erased
    (5, "1 2 1 2"),        # the current locale switched
    (6, "105"),            # the verb redefined while it runs
    (8, "203"),            # the verb erased and defined again while it runs
    (10, "5 5 6 5"),       # a local of the caller does not hide the global from the callee
    (11, "15"),
    (12, "19"),           # each call its own local, the last call the global
]


def test_changed_names_answer_their_new_binding():
    import rarare._yol as y
    for i, want in CHANGED:
        lang, src = GLOBALS[i]
        assert y.compile(lang, src).run([], None, True)[1].strip() == want, src
    for i, name in ((3, "k"), (7, "g")):
        lang, src = GLOBALS[i]
        with pytest.raises(y.YolError, match="undefined (name|verb): " + name):
            y.compile(lang, src).run([], None, True)


def test_locals_answer_their_own_entry():
    import rarare._yol as y
    for (lang, src), want in zip(LOCALS, ["6 _1 6 _10 _1", None, "9 8", "_5", "_9800", "5", "4 14", "5 4 4", "0.333"]):
        if want is None:
            with pytest.raises(y.YolError, match="undefined name: a"):
                y.compile(lang, src).run([], None, True)
        else:
            assert y.compile(lang, src).run([], None, True)[1].strip() == want, src


# Conditions and guards over the values they meet: one-element Bool and integer atoms, held
# inline and read directly, and every other type, shape and form.
J_TESTS = {"0": "0", "1": "1", "2": "1", "_1": "1", ",1": "1", ",0": "0", "1 1 $ 1": "1", "1 1 $ 0": "0",
           "1.0": "1", "0.0": "0", "0.5": "1", "_.": "1", "1j0": "1", "0j1": "1", "'a'": "1", "' '": "1",
           "''": "1", "i. 0": "1", "0 1": "0", "1 0": "1", "$. ,1": "1", "$. ,0": "0", "1 = 0": "0",
           "10000000000": "1", "1x": "1", "0x": "0", "1r2": "1", "2 2 $ 0 1 1 0": "0"}
# value: (guard, :If); None where the guard refuses the value.
APL_TESTS = {"0": ("0", "0"), "1": ("1", "1"), "2": (None, "1"), "¯1": (None, "1"), ",1": ("1", "1"),
             ",0": ("0", "0"), "1 1⍴1": ("1", "1"), "1 1⍴0": ("0", "0"), "1.0": ("1", "1"), "0.0": ("0", "0"),
             "0.5": (None, "1"), "'a'": (None, "1"), "⊂1": ("1", "1"), "⍬": (None, "1"), "0 1": (None, "0"),
             "1=0": ("0", "0"), "1J0": ("1", "1")}


def test_conditions_and_guards_of_every_form():
    import rarare._yol as y

    def run(lang, src):
        return y.compile(lang, src).run([], None, True)[1].strip()

    for v, want in J_TESTS.items():
        assert run("j", "f =: 3 : 0\nif. y do. 1 else. 0 end.\n)\nf " + v) == want, v
        assert run("j", "f =: 3 : 0\nwhile. y do. y =. 0 end.\n7\n)\nf " + v) == "7", v
    for src in ("f =: 3 : 0\nif. y do. 1 end.\n)\nf <1", "f =: 3 : 0\nwhile. y do. y =. 0 end.\n)\nf <1"):
        with pytest.raises(y.YolError, match="a condition must be numeric, not boxed"):
            run("j", src)
    for v, (guard, if_) in APL_TESTS.items():
        assert run("apl", "∇R←F N\n:If N\nR←1\n:Else\nR←0\n:EndIf\n∇\nF " + v) == if_, v
        if guard is None:
            with pytest.raises(y.YolError, match="a guard's condition must be a single 0 or 1"):
                run("apl", "f←{⍵:1 ⋄ 0}\nf " + v)
        else:
            assert run("apl", "f←{⍵:1 ⋄ 0}\nf " + v) == guard, v
