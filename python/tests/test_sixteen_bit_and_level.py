"""uint16 arrays and level=: the program's --16-bit and --level pixels and words."""

import numpy
import pytest

import shadefix


def shaded16(height, width, seed=0, top=60000):
    """A 16-bit field under a slope of light, with texture in the low bits
    too, so that a correction that dropped either byte would show."""
    rows, columns = numpy.mgrid[0:height, 0:width]
    light = 3000 + (top - 9000) * (columns + 2 * rows) / max(1, width + 2 * height - 3)
    texture = numpy.random.default_rng(seed).integers(-1500, 1501, size=(height, width))
    return numpy.clip(light + texture, 0, 65535).astype(numpy.uint16)


def field_stop(size=45):
    """A bright round field in a dark ring, as a microscope's field stop makes."""
    rows, columns = numpy.mgrid[0:size, 0:size]
    disc = (rows - size // 2) ** 2 + (columns - size // 2) ** 2 <= (size // 3) ** 2
    return numpy.where(disc, shaded16(size, size, 3), 200).astype(numpy.uint16)


FIELD = shaded16(30, 40)

# (name, image, radius, rescale_mode, rescale_ratio)
CASES = [
    ("direct", FIELD, 5, 0, 3),
    ("direct, wider than the image", FIELD, 40, 0, 3),
    ("reduced", FIELD, 2, 1, 3),
    ("reduced, ratio 1", FIELD, 2, 1, 1),
    ("odd size, reduced", shaded16(17, 33, 1), 4, 1, 2),
    ("one row", shaded16(1, 50, 2), 3, 0, 3),
    ("one column", shaded16(50, 1, 2), 3, 0, 3),
    ("near the top", shaded16(20, 20, 4, top=65535), 2, 0, 3),
    ("low values only", (shaded16(20, 24, 5) // 300).astype(numpy.uint16), 3, 0, 3),
    ("field stop", field_stop(), 2, 0, 3),
    ("all black", numpy.zeros((9, 7), numpy.uint16), 2, 0, 3),
]


@pytest.mark.parametrize("name, image, radius, mode, ratio", CASES, ids=[c[0] for c in CASES])
def test_uint16_gives_the_programs_16_bit_pixels(program, name, image, radius, mode, ratio):
    expected = program.corrected(image, radius, mode, ratio, options=["--16-bit"])
    result = shadefix.correct(image, radius, rescale_mode=mode, rescale_ratio=ratio)
    assert result.dtype == numpy.uint16 and result.shape == image.shape
    assert result.tobytes() == expected.tobytes()
    assert shadefix.background(image, radius, rescale_mode=mode,
                               rescale_ratio=ratio).dtype == numpy.uint16


# (image, level, rescale_mode): a level within each depth's range.
LEVELS = [
    (shaded16(30, 40, 6).astype(numpy.uint8), 240, 0),
    (shaded16(30, 40, 6).astype(numpy.uint8), 1, 1),
    (FIELD, 50000, 0),
    (FIELD, 65535, 1),
    (field_stop(), 30000, 0),
]


@pytest.mark.parametrize("image, level, mode", LEVELS, ids=lambda value: repr(value)[:20])
def test_level_gives_the_programs_pixels(program, image, level, mode):
    options = ["--level", str(level)] + (["--16-bit"] if image.dtype == numpy.uint16 else [])
    expected = program.corrected(image, 3, mode, 2, options=options)
    result = shadefix.correct(image, 3, rescale_mode=mode, rescale_ratio=2, level=level)
    assert result.tobytes() == expected.tobytes()


def test_a_level_brings_the_background_to_it():
    # The blur rounds down, so a flat field's background is its value or
    # one less; where it is the value, the correction gives the level.
    flat = numpy.full((20, 20), 1234, numpy.uint16)
    kept = shadefix.background(flat, 3) == 1234
    assert kept.any()
    assert (shadefix.correct(flat, 3, level=40000)[kept] == 40000).all()
    assert (shadefix.correct(flat, 3)[kept] == 1234).all()


@pytest.mark.parametrize("image, level", [
    (FIELD.astype(numpy.uint8), 0), (FIELD, 0), (FIELD, 65536), (FIELD, -1), (FIELD, 2**70),
    (FIELD.astype(numpy.uint8), 256), (FIELD.astype(numpy.uint8), 65535),
], ids=repr)
def test_levels_out_of_range_are_refused_in_the_programs_words(program, image, level):
    options = ["--level", str(level)] + (["--16-bit"] if image.dtype == numpy.uint16 else [])
    expected = program.message(image, [3, 1, 1], options)
    for function in (shadefix.correct, shadefix.background):
        with pytest.raises(ValueError) as raised:
            function(image, 3, level=level)
        assert str(raised.value) == expected


@pytest.mark.parametrize("level", [2.0, "240", [240]], ids=repr)
def test_a_level_that_is_not_a_whole_number_is_a_type_error(level):
    with pytest.raises(TypeError, match="level must be a whole number"):
        shadefix.correct(FIELD, 3, level=level)


def test_out_must_have_the_images_dtype():
    with pytest.raises(TypeError, match="out must be a uint16 array; this one is uint8"):
        shadefix.correct(FIELD, 3, out=numpy.zeros(FIELD.shape, numpy.uint8))
    with pytest.raises(TypeError, match="out must be a uint8 array; this one is uint16"):
        shadefix.correct(FIELD.astype(numpy.uint8), 3, out=numpy.zeros(FIELD.shape, numpy.uint16))
    out = numpy.zeros(FIELD.shape, numpy.uint16)
    assert shadefix.correct(FIELD, 3, out=out) is out
    assert out.tobytes() == shadefix.correct(FIELD, 3).tobytes()


# uint16 arrays whose samples lie elsewhere than in C order or in the
# machine's byte order, each beside the same samples as a plain array.
STORED = shaded16(24, 31, 7)
LAYOUTS = {
    "rows reversed": STORED[::-1],
    "every other pixel": STORED[1::2, ::3],
    "Fortran order": numpy.asfortranarray(STORED),
    "(H, W, 1)": STORED[:, :, numpy.newaxis],
    "the other byte order": STORED.astype(STORED.dtype.newbyteorder()),
    "unaligned": numpy.frombuffer(b"\0" + STORED.tobytes(), numpy.uint16, offset=1).reshape(
        STORED.shape),
    "out over the image": None,
}


@pytest.mark.parametrize("layout", LAYOUTS.keys())
def test_any_uint16_layout_gives_the_pixels_of_the_same_samples(layout):
    expected = {mode: shadefix.correct(numpy.ascontiguousarray(
        STORED if layout == "out over the image" else LAYOUTS[layout].reshape(
            LAYOUTS[layout].shape[:2])), 3, rescale_mode=mode, rescale_ratio=2).tobytes()
        for mode in (0, 1)}
    for mode in (0, 1):
        if layout == "out over the image":
            image = STORED.copy()
            shadefix.correct(image, 3, rescale_mode=mode, rescale_ratio=2, out=image)
            assert image.tobytes() == expected[mode]
        else:
            result = shadefix.correct(LAYOUTS[layout], 3, rescale_mode=mode, rescale_ratio=2)
            assert result.tobytes() == expected[mode]


def divided16(image, background, scale=None):
    """The 16-bit division by its definition: the background's most frequent
    non-zero value (the first met in scanline order, bottom row first, among
    equals) unless a level is given, quotient first, + 0.5, truncated, at
    most 65535."""
    if scale is None:
        scan = background[::-1].ravel()
        counts = numpy.bincount(scan, minlength=65536)
        counts[0] = 0
        scale = 0
        if counts.max() > 0:
            candidates = numpy.flatnonzero(counts == counts.max())
            scale = min(candidates, key=lambda value: numpy.argmax(scan == value))
    with numpy.errstate(divide="ignore", invalid="ignore"):
        quotient = image.astype(numpy.float64) / background.astype(numpy.float64) * scale + 0.5
    quotient = numpy.where((image == 0) | (background == 0), 0, quotient)
    return numpy.minimum(numpy.trunc(quotient), 65535).astype(numpy.uint16)


@pytest.mark.parametrize("level", [None, 65000])
def test_the_16_bit_correction_divides_by_its_background(level):
    image = field_stop(51)
    background = shadefix.background(image, 3)
    assert background.max() > 255
    corrected = shadefix.correct(image, 3, level=level)
    assert corrected.tobytes() == divided16(image, background, level).tobytes()
