"""Every run starts from a fresh environment, whatever the run before it on the thread did."""
import pytest

import rarare._yol as y


def run(src):
    r = y.compile("j", src).run([], lambda s: None, False)[0]
    return r.tolist() if isinstance(r, y.Value) else r


@pytest.mark.parametrize("before, probe, fresh", [
    ("a_z_ =: 3", "4!:0 <'a'", -1),
    ("b =: 4", "4!:0 <'b'", -1),
    ("(<'q') 18!:2 <'base'", "18!:2 <'base'", ["z"]),
    ("a_q_ =: 5", "18!:1 ,0", ["base", "z"]),
    ("18!:3 <''", "# 18!:1 ,1", 0),
    ("cocurrent <'q'", "18!:5 ''", "base"),
])
def test_a_run_sees_nothing_of_the_one_before(before, probe, fresh):
    assert run(probe) == fresh
    run(before)
    assert run(probe) == fresh
