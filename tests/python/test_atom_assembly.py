"""Cell results that are all atoms are assembled directly: against the same results made one-atom
lists and ravelled (the general assembly), for Boolean, integer, float and character atoms and
their mixtures, traces of powers, errors and empty frames, at one and at four threads."""
import json

import pytest

from helpers import OUTCOME_CHILD, outputs_at_thread_counts

VERBS = ["(0.5&*`]@.(2&|))", "(0:`1.5\"_`]@.(3&|))", "(=&0)", "({&'abc')@(3&|)", "(]`('a'\"_)@.(2&|))",
         "(]`(0 = 2&|)@.(1 = 3&|))", "(_ * ])", "(1e300 * ])", "(_0.0 * -)", "(%&0)", "(1&o.)",
         "(]`(9223372036854775807\"_)@.(2&|))", "(2&|)", "(]`(<@])@.(2&|))", "(]`($.@])@.(2&|))", "(x:@]`]@.(2&|))"]
TRACED = ["(-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])", "(<.@-:)", "(>:`(<.@-:)@.(1&<))^:(1 ~: ])", "(0.5 * ])", "(>.@%:)",
          "(1 = ])", "(]`(<@])@.(2&|))"]
ARGS = ["i. 7", "i. 0", "2 3 $ 1 0 1", "_3 + i. 2 4", "0 5 $ 0", "1 0 2 $ 0"]

SCRIPT = OUTCOME_CHILD + r'''
verbs = json.loads(VERBS)
args = json.loads(ARGS)
bad = []
cases = [(f'{v}"0 ({a})', f'($ {a}) $ , (,@{v})"0 ({a})') for v in verbs for a in args]
cases += [(f'{v}^:a: {y0}', f'{{."1 {v}^:a: , {y0}') for v in TRACED for y0 in ["27", "0", "2.5"]]
for src, general in cases:
    got, want = outcome("j", src, []), outcome("j", general, [])
    if got != want:
        bad.append([src, got, want])
print(json.dumps(bad))
'''


def test_atom_results_match_the_general_assembly():
    script = SCRIPT.replace("json.loads(VERBS)", f"json.loads({json.dumps(json.dumps(VERBS))})")
    script = script.replace("json.loads(ARGS)", f"json.loads({json.dumps(json.dumps(ARGS))})")
    script = script.replace("TRACED", json.dumps(TRACED))
    for out in outputs_at_thread_counts(script, ("1", "4")):
        assert json.loads(out) == []
