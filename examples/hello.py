import rarare._yol as yol

print("rarare", yol.__version__)
result, display = yol.compile("j", "{x} + {y} * 2").run([1, [1, 2, 3]], print, True)
print("J:  ", display)
result, display = yol.compile("apl", "2 3⍴⍳6").run([], print, True)
print("APL:")
print(display)
