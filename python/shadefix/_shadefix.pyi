from typing import Optional, SupportsFloat, SupportsIndex

import numpy
import numpy.typing

__version__: str

def correct(
    image: numpy.typing.NDArray[numpy.uint8],
    radius: SupportsFloat,
    *,
    rescale_mode: SupportsIndex = 0,
    rescale_ratio: SupportsIndex = 3,
    threads: Optional[SupportsIndex] = None,
    out: Optional[numpy.typing.NDArray[numpy.uint8]] = None,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def background(
    image: numpy.typing.NDArray[numpy.uint8],
    radius: SupportsFloat,
    *,
    rescale_mode: SupportsIndex = 0,
    rescale_ratio: SupportsIndex = 3,
    threads: Optional[SupportsIndex] = None,
) -> numpy.typing.NDArray[numpy.uint8]: ...
