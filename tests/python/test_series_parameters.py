"""The parameters of m H. n: literals and nouns that fold while the sentence is parsed, and the
refusals of tables, non-numbers and computed parameters."""
import pytest

from helpers import error_line, shown

RESULTS = [
    ("1 H. 1 ] 1", "2.71828"),
    ("(1+0) H. (2-1) ] 1", "2.71828"),
    ("(i.0) H. (i.0) ] 2", "7.38906"),
    ("(0 2$0) H. '' ] 2", "7.38906"),
]


@pytest.mark.parametrize("src, display", RESULTS)
def test_series_parameters(src, display):
    assert shown("j", src) == display


ERRORS = [
    ("(2 2$1) H. 1 ] 1", "parse error: a hypergeometric parameter list is a vector"),
    ("'a' H. 1 ] 1", "parse error: hypergeometric parameters are numbers"),
    ("1 H. (<1) ] 1", "parse error: hypergeometric parameters are numbers"),
    ("n=: 1\nn H. 1 ] 1", "not supported yet: computed hypergeometric parameters (m H. n) is not supported yet"),
]


@pytest.mark.parametrize("src, message", ERRORS)
def test_series_parameter_errors(src, message):
    assert error_line("j", src) == message
