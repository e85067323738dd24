"""J and APL array languages compiled for Python."""
from . import _yol

__version__ = _yol.__version__
