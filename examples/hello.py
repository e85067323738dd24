import rarare._yol as yol

print("rarare", yol.__version__)
