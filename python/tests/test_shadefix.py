"""The module against the program: the same pixels, the same refusals."""

import concurrent.futures
import math
import os

import numpy
import pytest

import shadefix


def shaded(height, width, seed=0):
    """Texture under a slope of light, like a field lit from one side."""
    rows, columns = numpy.mgrid[0:height, 0:width]
    light = 60 + 150 * (columns + 2 * rows) / max(1, width + 2 * height - 3)
    texture = numpy.random.default_rng(seed).integers(-25, 26, size=(height, width))
    return numpy.clip(light + texture, 0, 255).astype(numpy.uint8)


def black_surround(size=41):
    rows, columns = numpy.mgrid[0:size, 0:size]
    disc = (rows - size // 2) ** 2 + (columns - size // 2) ** 2 <= (size // 3) ** 2
    return numpy.where(disc, shaded(size, size, 3), 0).astype(numpy.uint8)


GREY = shaded(30, 40)

# (name, image, radius, rescale_mode, rescale_ratio)
CASES = [
    ("direct", GREY, 5, 0, 3),
    ("direct, radius 0", GREY, 0, 0, 3),
    ("direct, fractional radius", GREY, 3.7, 0, 3),
    ("direct, wider than the image", GREY, 40, 0, 3),
    ("direct, negative radius", GREY, -2, 0, 3),
    ("reduced", GREY, 2, 1, 3),
    ("reduced, ratio 4", GREY, 0.5, 1, 4),
    ("reduced, any mode but 0", GREY, 3, -2, 2),
    ("reduced, ratio 1", GREY, 2, 1, 1),
    ("ratio ignored in direct mode", GREY, 2, 0, 0),
    ("odd size", shaded(17, 33, 1), 4, 0, 3),
    ("odd size, reduced", shaded(17, 33, 1), 4, 1, 3),
    ("one pixel", numpy.array([[77]], numpy.uint8), 4, 0, 3),
    ("one row", shaded(1, 50, 2), 3, 0, 3),
    ("one column", shaded(50, 1, 2), 3, 0, 3),
    ("one row, reduced", shaded(1, 50, 2), 3, 1, 1),
    ("flat", numpy.full((20, 24), 128, numpy.uint8), 5, 0, 3),
    ("flat, reduced", numpy.full((20, 24), 128, numpy.uint8), 5, 1, 3),
    ("flat white", numpy.full((9, 7), 255, numpy.uint8), 2, 0, 3),
    ("all black", numpy.zeros((9, 7), numpy.uint8), 2, 0, 3),
    ("black surround", black_surround(), 1, 0, 3),
    ("black surround, reduced", black_surround(), 1, 1, 2),
    ("top and bottom differ", numpy.vstack([numpy.full((6, 10), 40, numpy.uint8),
                                            numpy.full((9, 10), 200, numpy.uint8)]), 2, 0, 3),
]


@pytest.mark.parametrize("name, image, radius, mode, ratio", CASES, ids=[c[0] for c in CASES])
def test_same_pixels_as_the_program(program, name, image, radius, mode, ratio):
    expected = program.corrected(image, radius, mode, ratio)
    result = shadefix.correct(image, radius, rescale_mode=mode, rescale_ratio=ratio)
    assert result.dtype == numpy.uint8 and result.shape == image.shape
    assert result.tobytes() == expected.tobytes()


def test_a_larger_image_in_both_modes_on_the_default_threads(program):
    image = shaded(301, 437, 4)
    for mode in (0, 1):
        expected = program.corrected(image, 25, mode)
        assert shadefix.correct(image, 25, rescale_mode=mode).tobytes() == expected.tobytes()


STORED = shaded(24, 31, 5)
# Arrays whose pixels lie elsewhere than in C order, each beside the same
# pixels in C order.
LAYOUTS = {
    "rows reversed": STORED[::-1],
    "columns reversed": STORED[:, ::-1],
    "both reversed": STORED[::-1, ::-1],
    "every other pixel": STORED[1::2, ::3],
    "inner slice": STORED[3:-4, 2:-5],
    "Fortran order": numpy.asfortranarray(STORED),
    "transposed": STORED.T,
    "(H, W, 1)": STORED[:, :, numpy.newaxis],
    "a channel of a colour array": numpy.dstack([STORED, STORED // 2, STORED // 3])[:, :, 1:2],
    "read-only": numpy.frombuffer(STORED.tobytes(), numpy.uint8).reshape(STORED.shape),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_any_strides_give_the_pixels_of_the_same_array_in_c_order(layout):
    compact = numpy.ascontiguousarray(layout.reshape(layout.shape[:2]))
    for mode in (0, 1):
        assert (shadefix.correct(layout, 3, rescale_mode=mode, rescale_ratio=2).tobytes() ==
                shadefix.correct(compact, 3, rescale_mode=mode, rescale_ratio=2).tobytes())
        assert (shadefix.background(layout, 3, rescale_mode=mode, rescale_ratio=2).tobytes() ==
                shadefix.background(compact, 3, rescale_mode=mode, rescale_ratio=2).tobytes())


def test_a_reversed_array_matches_the_program(program):
    image = shaded(24, 31, 6)[::-1, ::-1]
    assert shadefix.correct(image, 4).tobytes() == program.corrected(image, 4).tobytes()


def divided(image, background):
    """The division the correction makes, by its definition: each non-zero
    pixel over its background, times the background's most frequent non-zero
    value (the first met in scanline order, bottom row first, among equals),
    plus one half, truncated, at most 255."""
    scan = background[::-1].ravel()
    counts = numpy.bincount(scan, minlength=256)
    counts[0] = 0
    mode = 0
    if counts.max() > 0:
        candidates = numpy.flatnonzero(counts == counts.max())
        mode = min(candidates, key=lambda value: numpy.argmax(scan == value))
    with numpy.errstate(divide="ignore", invalid="ignore"):
        quotient = image.astype(numpy.float64) / background.astype(numpy.float64) * mode + 0.5
    quotient = numpy.where((image == 0) | (background == 0), 0, quotient)
    return numpy.minimum(numpy.trunc(quotient), 255).astype(numpy.uint8)


@pytest.mark.parametrize("mode, ratio", [(0, 3), (1, 3), (1, 1)])
def test_background_is_what_the_correction_divides_by(mode, ratio):
    image = black_surround(45)
    background = shadefix.background(image, 3, rescale_mode=mode, rescale_ratio=ratio)
    assert background.shape == image.shape and background.dtype == numpy.uint8
    corrected = shadefix.correct(image, 3, rescale_mode=mode, rescale_ratio=ratio)
    assert corrected.tobytes() == divided(image, background).tobytes()


def test_background_of_a_flat_image_is_flat_inside():
    background = shadefix.background(numpy.full((30, 30), 90, numpy.uint8), 2)
    assert (background[8:-8, 8:-8] == 90).all()


def test_out_receives_the_result():
    image = shaded(20, 26, 7)
    expected = shadefix.correct(image, 3)
    out = numpy.zeros(image.shape, numpy.uint8)
    assert shadefix.correct(image, 3, out=out) is out
    assert out.tobytes() == expected.tobytes()
    strided = numpy.zeros((40, 52), numpy.uint8)
    shadefix.correct(image, 3, out=strided[::-2, ::2])
    assert strided[::-2, ::2].tobytes() == expected.tobytes()
    assert not strided[::2, 1::2].any()
    in_place = image.copy()
    assert shadefix.correct(in_place, 3, out=in_place) is in_place
    assert in_place.tobytes() == expected.tobytes()


STRIDED_OUTS = {
    "every other column": lambda: numpy.full((30, 80), 0xA5, numpy.uint8),
    "transposed": lambda: numpy.full((40, 30), 0xA5, numpy.uint8),
}


@pytest.mark.parametrize("keywords", [{"radius": math.inf}, {"radius": 1e12},
                                      {"radius": 2, "rescale_mode": 1, "rescale_ratio": 31}],
                         ids=["radius not finite", "radius too large", "ratio too large"])
@pytest.mark.parametrize("layout", STRIDED_OUTS.keys())
def test_a_failing_correction_leaves_a_strided_out_as_it_was(layout, keywords):
    """An out whose pixels are not one byte apart gets the result from a
    copy of the module's own, only once the correction has succeeded."""
    base = STRIDED_OUTS[layout]()
    out = base[:, ::2] if layout == "every other column" else base.T
    with pytest.raises(ValueError):
        shadefix.correct(GREY, out=out, **keywords)
    assert (base == 0xA5).all()


def overlapping_outs(height, width):
    """(image, out) pairs over shared memory in ways other than the same
    array: the out reversed, transposed, shifted by a row or a pixel; and
    one apart from it, rows apart by a stride of its own."""
    square = numpy.zeros((width, width), numpy.uint8)
    shared = numpy.zeros((height + 1, width + 1), numpy.uint8)
    return {
        "rows reversed": lambda: (square, square[::-1]),
        "columns reversed": lambda: (square, square[:, ::-1]),
        "transposed": lambda: (square, square.T),
        "a row below": lambda: (shared[:-1, :-1], shared[1:, :-1]),
        "a pixel to the right": lambda: (shared[:-1, :-1], shared[:-1, 1:]),
        "rows apart, scanline 0 first": lambda: (shared[:-1, :-1],
                                                 numpy.zeros((2 * height, width + 3),
                                                             numpy.uint8)[::2, 3:]),
    }


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("case", overlapping_outs(26, 26).keys())
def test_out_over_the_image_in_any_layout_gets_the_correction_of_the_image_as_it_was(case, mode):
    image, out = overlapping_outs(26, 26)[case]()
    image[...] = shaded(26, 26, 5)
    expected = shadefix.correct(image.copy(), 3, rescale_mode=mode, rescale_ratio=2)
    assert shadefix.correct(image, 3, rescale_mode=mode, rescale_ratio=2, out=out) is out
    assert out.tobytes() == expected.tobytes()


def test_threads_do_not_change_the_bytes():
    image = shaded(263, 391, 8)
    for mode in (0, 1):
        one = shadefix.correct(image, 20, rescale_mode=mode, threads=1).tobytes()
        for threads in (2, 7, 64, None):
            assert shadefix.correct(image, 20, rescale_mode=mode, threads=threads).tobytes() == one
        assert (shadefix.background(image, 20, rescale_mode=mode, threads=5).tobytes() ==
                shadefix.background(image, 20, rescale_mode=mode, threads=1).tobytes())


def test_calls_from_several_python_threads_at_once():
    jobs = [(shaded(150 + 13 * n, 170 + 7 * n, n), 4 + n, n % 2, 1 + n % 3) for n in range(12)]
    expected = [shadefix.correct(image, radius, rescale_mode=mode, threads=1).tobytes()
                for image, radius, mode, _ in jobs]

    def run(job):
        image, radius, mode, threads = job
        return shadefix.correct(image, radius, rescale_mode=mode, threads=threads).tobytes()

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for _ in range(3):
            assert list(pool.map(run, jobs)) == expected


WRONG_IMAGES = {
    "16-bit signed": numpy.zeros((4, 5), numpy.int16),
    "32-bit": numpy.zeros((4, 5), numpy.uint32),
    "floating point": numpy.zeros((4, 5), numpy.float32),
    "signed bytes": numpy.zeros((4, 5), numpy.int8),
    "floating point": numpy.zeros((4, 5), numpy.float32),
    "truth values": numpy.zeros((4, 5), bool),
    "colour": numpy.zeros((4, 5, 3), numpy.uint8),
    "colour with alpha": numpy.zeros((4, 5, 4), numpy.uint8),
    "one dimension": numpy.zeros(20, numpy.uint8),
    "four dimensions": numpy.zeros((4, 5, 1, 1), numpy.uint8),
    "a list of lists": [[1, 2], [3, 4]],
    "not an array": object(),
}


@pytest.mark.parametrize("image", WRONG_IMAGES.values(), ids=WRONG_IMAGES.keys())
def test_images_that_are_not_8_or_16_bit_greyscale_are_a_type_error(image):
    for function in (shadefix.correct, shadefix.background):
        with pytest.raises(TypeError):
            function(image, 5)


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0), (0, 4, 1)])
def test_an_empty_image_is_a_value_error(shape):
    with pytest.raises(ValueError, match="empty"):
        shadefix.correct(numpy.zeros(shape, numpy.uint8), 5)


@pytest.mark.parametrize("arguments", [
    {"radius": "5"}, {"radius": None}, {"rescale_mode": 1.0},
    {"rescale_mode": 1, "rescale_ratio": 2.5}, {"rescale_mode": 1, "rescale_ratio": None},
    {"threads": 2.0}, {"threads": "2"}, {"out": [[0]]}, {"out": numpy.zeros((30, 40), numpy.int16)},
], ids=repr)
def test_arguments_of_the_wrong_type_are_a_type_error(arguments):
    arguments = {"radius": 5, **arguments}
    with pytest.raises(TypeError):
        shadefix.correct(GREY, **arguments)


def test_an_unfit_out_is_a_value_error():
    with pytest.raises(ValueError, match=r"shape \(30, 40\)"):
        shadefix.correct(GREY, 5, out=numpy.zeros((40, 30), numpy.uint8))
    with pytest.raises(ValueError, match=r"shape \(30, 40\)"):
        shadefix.correct(GREY, 5, out=numpy.zeros((30, 40, 1), numpy.uint8))
    read_only = numpy.zeros((30, 40), numpy.uint8)
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        shadefix.correct(GREY, 5, out=read_only)


# (the program's arguments, the module's; the same message but for the
# number's text, which the module writes as repr does)
REFUSALS = [
    (["1e999", 1, 1], {"radius": math.inf}),
    (["1e999", 1, 1], {"radius": -math.inf}),
    (["1e12", 1, 1], {"radius": 1e12}),
    (["1048575.5", 1, 1], {"radius": 1048575.5}),
    (["1e300", 1, 1], {"radius": 1e300}),
    (["2", 1, 1, 1, 0], {"radius": 2, "rescale_mode": 1, "rescale_ratio": 0}),
    (["2", 1, 1, -1, -3], {"radius": 2, "rescale_mode": -1, "rescale_ratio": -3}),
    (["2", 1, 1, 1, 31], {"radius": 2, "rescale_mode": 1, "rescale_ratio": 31}),
    (["1e999", 1, 1, 1, 0], {"radius": math.inf, "rescale_mode": 1, "rescale_ratio": 0}),
]


@pytest.mark.parametrize("arguments, keywords", REFUSALS, ids=[" ".join(map(str, r[0])) for r in REFUSALS])
def test_refusals_are_value_errors_in_the_programs_words(program, arguments, keywords):
    expected = program.message(GREY, arguments).replace(f'"{arguments[0]}"', f'"{keywords["radius"]!r}"')
    for function in (shadefix.correct, shadefix.background):
        with pytest.raises(ValueError) as raised:
            function(GREY, **keywords)
        assert str(raised.value) == expected


@pytest.mark.parametrize("threads", [0, -1, 5000])
def test_thread_counts_out_of_range_in_the_programs_words(program, threads):
    expected = program.message(GREY, [5, 1, 1], ["--threads", str(threads)])
    with pytest.raises(ValueError) as raised:
        shadefix.correct(GREY, 5, threads=threads)
    assert str(raised.value) == expected


def test_numbers_past_the_programs_integers_keep_their_value_in_messages():
    cases = [
        ({"radius": math.nan}, 'Invalid radius "nan": it must be a finite number.'),
        ({"radius": 2, "rescale_mode": 1, "rescale_ratio": -2**40},
         f'Invalid rescale ratio "{-2**40}": it must be at least 1.'),
        ({"radius": 2, "rescale_mode": 1, "rescale_ratio": 2**40},
         f'Rescale ratio "{2**40}" is too large for a 40 x 30 image.'),
        ({"radius": 2, "rescale_mode": 2**70},
         f'Invalid rescale mode "{2**70}": it must be a whole number from -2147483648 to '
         '2147483647.'),
        ({"radius": 2, "threads": 2**70},
         f'Invalid thread count "{2**70}": it must be a whole number from 1 to 4096.'),
    ]
    for keywords, message in cases:
        with pytest.raises(ValueError) as raised:
            shadefix.correct(GREY, **keywords)
        assert str(raised.value) == message


def test_any_ratio_is_ignored_in_direct_mode_and_numpy_scalars_are_taken():
    expected = shadefix.correct(GREY, 2)
    for ratio in (2**40, -2**40, 0, 2.5, "abc", None):
        assert shadefix.correct(GREY, 2, rescale_ratio=ratio).tobytes() == expected.tobytes()
        assert (shadefix.background(GREY, 2, rescale_ratio=ratio).tobytes() ==
                shadefix.background(GREY, 2).tobytes())
    assert shadefix.correct(GREY, numpy.float32(2), rescale_mode=numpy.int64(0),
                            threads=numpy.int32(2)).tobytes() == expected.tobytes()


# Numbers the program reads as others, keeping their low 32 bits (or none
# of them, past 64): refused, whatever they would have meant there.
PAST_32_BITS = [2**31, 2**32, 2**32 + 3, -2**31 - 1, -2**32, 2**63, 2**64 + 1, 2**70,
                numpy.int64(2**40), numpy.uint64(2**63)]


@pytest.mark.parametrize("number", PAST_32_BITS, ids=repr)
def test_integers_the_program_would_read_as_others_are_refused(number):
    for function in (shadefix.correct, shadefix.background):
        with pytest.raises(ValueError, match=f'^Invalid rescale mode "{int(number)}": '):
            function(GREY, 2, rescale_mode=number)
        with pytest.raises(ValueError, match=f'[Rr]escale ratio "{int(number)}"'):
            function(GREY, 2, rescale_mode=1, rescale_ratio=number)


def test_integers_within_32_bits_are_read_as_the_program_reads_them(program):
    for mode in (2**31 - 1, -2**31, True):
        expected = program.corrected(GREY, 2, int(mode), 2)
        result = shadefix.correct(GREY, 2, rescale_mode=mode, rescale_ratio=2)
        assert result.tobytes() == expected.tobytes()


CALLS_THAT_DO_NOT_FIT = {
    "rescale arguments by position": (
     lambda: shadefix.correct(GREY, 2, 1, 4),
     r"^correct\(\) takes 2 positional arguments but 4 were given: rescale_mode, rescale_ratio, "
     r"threads, level and out are given by name"),
    "background's, by position": (
     lambda: shadefix.background(GREY, 2, 1),
     r"^background\(\) takes 2 positional arguments but 3 were given: rescale_mode, "
     r"rescale_ratio, threads and level are given by name"),
    "no radius": (
     lambda: shadefix.correct(GREY), r"^correct\(\) missing required argument: 'radius'$"),
    "nothing": (
     lambda: shadefix.background(), r"^background\(\) missing required argument: 'image'$"),
    "a name it does not take": (
     lambda: shadefix.correct(GREY, 2, ratio=4),
     r"^correct\(\) got an unexpected keyword argument 'ratio'$"),
    "out for the background": (
     lambda: shadefix.background(GREY, 2, out=GREY.copy()),
     r"^background\(\) got an unexpected keyword argument 'out'$"),
    "radius twice": (
     lambda: shadefix.correct(GREY, 2, radius=3),
     r"^correct\(\) got multiple values for argument 'radius'$"),
}


@pytest.mark.parametrize("call, message", CALLS_THAT_DO_NOT_FIT.values(),
                         ids=CALLS_THAT_DO_NOT_FIT.keys())
def test_a_call_that_does_not_fit_the_signature_says_why_in_one_line(call, message):
    with pytest.raises(TypeError, match=message) as raised:
        call()
    assert "\n" not in str(raised.value)


def test_image_and_radius_may_be_given_by_name():
    expected = shadefix.correct(GREY, 2, rescale_mode=1).tobytes()
    assert shadefix.correct(image=GREY, radius=2, rescale_mode=1).tobytes() == expected
    assert shadefix.correct(GREY, rescale_mode=1, radius=2).tobytes() == expected


def test_version_is_the_programs(program):
    assert program.version() == f"shadefix {shadefix.__version__}\n"
    assert shadefix.__version__ == "1.0.0"


def test_the_docstrings_say_what_is_refused():
    assert "uint16" in shadefix.correct.__doc__ and "(H, W, 1)" in shadefix.correct.__doc__
    assert "level" in shadefix.correct.__doc__ and "level=None" in shadefix.background.__doc__
    # How numbers past 32 bits are taken; and the modes' cost as the README
    # gives it.
    assert "2**32 + 3 for 3" in shadefix.correct.__doc__
    assert "about the same" in shadefix.correct.__doc__
    assert "faster" not in shadefix.correct.__doc__
    assert shadefix.background.__doc__.startswith("background(image, radius, *")
    stub = os.path.join(os.path.dirname(shadefix.__file__), "_shadefix.pyi")
    assert os.path.exists(stub)


MEMORY_LIMITED = """
import resource, sys, numpy, shadefix
image = numpy.full((4096, 4096), 100, numpy.uint8)
with open("/proc/self/statm") as statm:
    in_use = int(statm.read().split()[0]) * resource.getpagesize()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (in_use + (int(sys.argv[1]) << 10), hard))
try:
    shadefix.correct(image, 5, threads=int(sys.argv[2]), rescale_mode=int(sys.argv[3]))
    print("corrected")
except MemoryError as error:
    print(error)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
after = shadefix.correct(image, 5, rescale_mode=int(sys.argv[3]))
print(after.tobytes() == shadefix.correct(image, 5, rescale_mode=int(sys.argv[3]), threads=1).tobytes())
"""


# Room in KiB beyond what the process holds. The 16 MiB result array comes
# first: the correction works on the arrays themselves, so a little more
# than that runs out in its buffers, while a few MiB more are enough in
# direct mode and some more in reduced mode (its reduced copies, 1.8 MiB
# each here), where a copy of the image and of the result would not fit.
# How much a process holds besides differs between machines by a few MiB,
# so no room is chosen within a few MiB of what the correction needs.
@pytest.mark.parametrize("room, threads, mode, says", [
    (16448, 1, 0, "Not enough memory to correct the image."),
    (16640, 4, 0, "Not enough memory to correct the image."),
    (20480, 1, 0, "corrected"),
    (18432, 4, 1, "Not enough memory to correct the image."),
    (17408, 1, 1, "Not enough memory to correct the image."),
    (40960, 1, 1, "corrected"),
])
def test_memory_that_runs_out_is_a_memory_error_and_nothing_else_breaks(room, threads, mode, says):
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", MEMORY_LIMITED, str(room), str(threads), str(mode)],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, says + "\nTrue\n"), done.stderr


def test_other_python_threads_run_while_it_computes():
    # With a switch interval far longer than the test, a thread gives up the
    # interpreter only where it waits (the sleep below) or where it lets go
    # of it itself, so the main thread can see `calling` set only from
    # inside a call that runs without the interpreter, however short the
    # call is: the calls go on until it has been seen or they are many.
    import sys
    import threading
    import time
    image = shaded(256, 256, 9)
    state = {"calling": False, "seen": False, "calls": 0}

    def correct():
        while not state["seen"] and state["calls"] < 2000:
            state["calling"] = True
            shadefix.correct(image, 20, threads=1)
            state["calling"] = False
            state["calls"] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=correct)
        worker.start()
        while worker.is_alive() and not state["seen"]:
            time.sleep(0.0005)
            if state["calling"]:
                state["seen"] = True
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["seen"], "no other thread ran during %d calls" % state["calls"]
