from typing import Optional, SupportsFloat, SupportsIndex, TypeVar

import numpy
import numpy.typing

__version__: str

# A uint8 image gives a uint8 result, a uint16 image a uint16 one.
Sample = TypeVar("Sample", numpy.uint8, numpy.uint16)

def correct(
    image: numpy.typing.NDArray[Sample],
    radius: SupportsFloat,
    *,
    rescale_mode: SupportsIndex = 0,
    rescale_ratio: SupportsIndex = 3,
    threads: Optional[SupportsIndex] = None,
    level: Optional[SupportsIndex] = None,
    out: Optional[numpy.typing.NDArray[Sample]] = None,
) -> numpy.typing.NDArray[Sample]: ...

def background(
    image: numpy.typing.NDArray[Sample],
    radius: SupportsFloat,
    *,
    rescale_mode: SupportsIndex = 0,
    rescale_ratio: SupportsIndex = 3,
    threads: Optional[SupportsIndex] = None,
    level: Optional[SupportsIndex] = None,
) -> numpy.typing.NDArray[Sample]: ...
