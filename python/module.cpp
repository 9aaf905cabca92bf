// The Python module: numpy arrays in and out, the program's checks and
// words for its errors, and the correction itself through the adapter.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "python/bound_arguments.h"
#include "python/correction_adapter.h"

namespace py = pybind11;

namespace {

// Sets the Python error first, because error_already_set picks up the pending one when it is
// built; pybind11 hands it back to the interpreter when the exception leaves the bound function.
// The GIL must be held. Being noreturn, it lets radius_of end in a catch block without a return
// value.
[[noreturn]] void raise(PyObject* kind, const std::string& message) {
  PyErr_SetString(kind, message.c_str());
  throw py::error_already_set();
}

std::string text_of(const py::handle& object) { return py::str(object).cast<std::string>(); }
std::string repr_of(const py::handle& object) { return py::repr(object).cast<std::string>(); }

// The image as numpy holds it, checked as the program checks a loaded file.
struct image_array {
  // Owns the memory that `view` points into. When image_of had to swap the byte order, this is the
  // only reference to the swapped copy, so the view is valid only as long as this member lives.
  py::array array;
  pixel_view view;  // the last numpy row as scanline 0, as FreeImage loads a PNG
};

// "uint8" or "uint16" for the dtypes the correction takes; "" for others.
// A uint16 array in the other byte order is taken too, once swapped.
bool is_sample_dtype(const py::array& array) {
  // Kind 'u' is numpy's unsigned integers; the item size then rules out uint32 and uint64. Byte
  // order is not looked at here, which is why image_of tests it separately.
  return array.dtype().kind() == 'u' && (array.itemsize() == 1 || array.itemsize() == 2);
}

// Checks in a fixed order: array, dtype, dimensions, emptiness. Only then is the byte order
// settled and the view built, since both steps rely on the earlier checks. Strides are taken as
// they are, so slices and Fortran-ordered arrays are not copied.
image_array image_of(const py::object& image) {
  py::array array = py::array::ensure(image);
  // ensure clears numpy's own error and gives a null handle when it cannot convert, so this
  // message is the one the caller sees. Something numpy can convert, such as a list, passes here
  // and is judged by its dtype below.
  if (!array)
    raise(PyExc_TypeError, "The image must be a numpy array, not " +
                               text_of(py::type::handle_of(image).attr("__name__")) + ".");
  const std::string shape = repr_of(array.attr("shape"));
  if (!is_sample_dtype(array))
    raise(PyExc_TypeError,
          "Unsupported color mode: shadefix corrects 8-bit and 16-bit greyscale images (uint8 "
          "or uint16); this array is " + text_of(array.dtype()) + ".");
  // A third axis of length 1 adds no pixels: only its index 0 exists, so its stride never has to
  // enter the view.
  const bool grey = array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 1);
  if (!grey)
    raise(PyExc_TypeError,
          "Unsupported color mode: shadefix corrects greyscale images, of shape (H, W) "
          "or (H, W, 1); this array's shape is " + shape + ".");
  // Must come before the view is built, as the start of the last row is found from height - 1,
  // which has no meaning for zero rows.
  if (array.shape(0) == 0 || array.shape(1) == 0)
    raise(PyExc_ValueError, "The image is empty: an array of shape " + shape + " has no pixels.");
  // The view carries no byte order, so samples must be in the machine's. astype to the native
  // uint16 converts the values into a new array and leaves the caller's untouched; single bytes
  // have no order to swap.
  if (array.itemsize() == 2 && !array.dtype().attr("isnative").cast<bool>())
    array = py::reinterpret_steal<py::array>(
        array.attr("astype")(py::dtype::of<uint16_t>()).release());
  const auto height = static_cast<uint64_t>(array.shape(0));
  const auto* rows = static_cast<const uint8_t*>(array.data());
  // Starts at the last row and walks backwards. For a C-ordered uint8 array of 4 rows by 3
  // columns, strides are 3 and 1: scanline_0 is data + 9, row_stride is -3, and pixel (2, 1) lies
  // at 9 - 3 + 2 = 8, numpy's [2, 2]. The arithmetic is signed, so an array with negative strides
  // works as well.
  const pixel_view view{rows + static_cast<ptrdiff_t>(height - 1) * array.strides(0),
                        static_cast<uint64_t>(array.shape(1)),
                        height,
                        -array.strides(0),
                        array.strides(1),
                        static_cast<unsigned>(array.itemsize())};
  // Moving the array hands over the reference, not the pixels, so the pointer already stored in
  // `view` stays good.
  return {std::move(array), view};
}

// A whole number as operator.index takes it: int, bool, numpy integers.
py::int_ whole_number(const py::object& value, const char* name) {
  // Floats are refused rather than truncated, since they have no __index__. The error Python sets
  // is cleared so that the one naming the argument replaces it.
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    raise(PyExc_TypeError, std::string(name) + " must be a whole number, not " +
                               text_of(py::type::handle_of(value).attr("__name__")) + ".");
  }
  // PyNumber_Index returns a new reference; stealing it avoids a leak.
  return py::reinterpret_steal<py::int_>(index);
}

// The value if it lies in [low, high], else the nearer bound.
long long clamped(const py::int_& value, long long low, long long high) {
  // Python integers have no size limit. Past 64 bits this call sets `overflow` to the sign and
  // returns -1 without raising, so `overflow` has to be read before `number` means anything.
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) return overflow > 0 ? high : low;
  return number < low ? low : number > high ? high : number;
}

// As --threads: None for the default (OMP_NUM_THREADS, else every CPU).
int thread_count_of(const py::object& threads) {
  if (threads.is_none()) return 0;
  const py::int_ count = whole_number(threads, "threads");
  // Clamping to one step outside the valid range at each end keeps every bad number bad while
  // making it small: -5 becomes 0 and 2**70 becomes most_threads + 1, both refused below. An
  // explicit 0 is refused too; only None yields the 0 that selects the default.
  const long long chosen = clamped(count, 0, most_threads + 1LL);
  if (chosen < 1 || chosen > most_threads)
    raise(PyExc_ValueError, "Invalid thread count \"" + repr_of(threads) +
                                "\": it must be a whole number from 1 to " +
                                std::to_string(most_threads) + ".");
  return static_cast<int>(chosen);
}

double radius_of(const py::object& radius) {
  try {
    return radius.cast<double>();
  } catch (const py::cast_error&) {
    raise(PyExc_TypeError, "radius must be a real number, not " +
                               text_of(py::type::handle_of(radius).attr("__name__")) + ".");
  }
}

// The program keeps the low 32 bits of an integer argument, so a number
// outside int32_t stands for another there (2**32 for 0, 2**32 + 3 for 3):
// the module refuses such a number rather than read it as either.
bool fits_int32(const py::int_& value) {
  // With the full 64-bit range as bounds, only numbers beyond 64 bits are altered, and they land
  // on a bound that is itself outside int32_t. 2**32 arrives unchanged and fails the upper test.
  const long long number = clamped(value, INT64_MIN, INT64_MAX);
  return number >= INT32_MIN && number <= INT32_MAX;
}

int32_t rescale_mode_of(const py::object& rescale_mode) {
  const py::int_ mode = whole_number(rescale_mode, "rescale_mode");
  if (!fits_int32(mode))
    raise(PyExc_ValueError, "Invalid rescale mode \"" + text_of(mode) +
                                "\": it must be a whole number from " +
                                std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) +
                                ".");
  // The value is known to fit by now, so the clamp changes nothing and serves as the conversion to
  // a C integer.
  return static_cast<int32_t>(clamped(mode, INT32_MIN, INT32_MAX));
}

std::string ratio_too_large(const std::string& ratio, const pixel_view& image) {
  return "Rescale ratio \"" + ratio + "\" is too large for a " + std::to_string(image.width) +
         " x " + std::to_string(image.height) + " image.";
}

std::string invalid_ratio(const std::string& ratio) {
  return "Invalid rescale ratio \"" + ratio + "\": it must be at least 1.";
}

// Read in reduced mode only. Beyond int32_t a ratio is below 1, or larger
// than any side the correction takes.
int32_t rescale_ratio_of(const py::object& rescale_ratio, const pixel_view& image) {
  const py::int_ ratio = whole_number(rescale_ratio, "rescale_ratio");
  if (!fits_int32(ratio)) {
    // Clamping to 0..1 reduces the number to its sign: 2**40 gives 1 and is reported as too large,
    // -2**40 gives 0 and is reported as below 1. Ratios that fit int32_t, 0 and negatives
    // included, go on to the adapter, whose outcome raise_failure turns into the same words.
    const bool above = clamped(ratio, 0, 1) > 0;
    raise(PyExc_ValueError, above ? ratio_too_large(text_of(ratio), image)
                                  : invalid_ratio(text_of(ratio)));
  }
  return static_cast<int32_t>(clamped(ratio, INT32_MIN, INT32_MAX));
}

// One call's checked input. It holds references to Python objects, so it must be created and
// destroyed with the GIL held; the adapter is given only the plain view and parameters inside it.
struct call {
  image_array image;
  adapter_parameters parameters;
  py::object radius;  // as given, for the messages
};

// As --level: None for the background's mode. The bound for 8-bit
// images is the correction's to check, as it is the program's.
uint32_t level_of(const py::object& level) {
  if (level.is_none()) return 0;
  const py::int_ number = whole_number(level, "level");
  // The same one-step-outside clamp as for threads: 0 and 65536 stand for everything out of range.
  // A level of 300 for a uint8 image passes here and comes back from the adapter as
  // level_too_large.
  const long long chosen = clamped(number, 0, 65536);
  if (chosen < 1 || chosen > 65535)
    raise(PyExc_ValueError, "Invalid level \"" + repr_of(level) +
                                "\": it must be a whole number from 1 to 65535.");
  return static_cast<uint32_t>(chosen);
}

// The order of these lines decides which error is reported when several arguments are wrong:
// image, threads, level, radius, mode, ratio. The image comes first also because the ratio's
// message needs its size. For the radius only the type is checked here; whether it is finite and
// small enough is the adapter's to say.
call read_call(const bound_arguments& given) {
  call c{image_of(given.image), {}, given.radius};
  c.parameters.threads = thread_count_of(given.threads);
  c.parameters.level = level_of(given.level);
  c.parameters.radius = radius_of(given.radius);
  c.parameters.reduced = rescale_mode_of(given.rescale_mode) != 0;
  // In direct mode the given ratio is not even converted, so a value of the wrong type raises
  // nothing; the 3 merely fills the field.
  c.parameters.rescale_ratio =
      c.parameters.reduced ? rescale_ratio_of(given.rescale_ratio, c.image.view) : 3;
  return c;
}

// Returns only for `done`; every other outcome ends in a Python exception. It builds Python
// strings, so the GIL must be held again.
void raise_failure(adapter_outcome outcome, const call& c) {
  const std::string radius = repr_of(c.radius);
  const std::string ratio = std::to_string(c.parameters.rescale_ratio);
  switch (outcome) {
    case adapter_outcome::done:
      return;
    case adapter_outcome::invalid_radius:
      raise(PyExc_ValueError, "Invalid radius \"" + radius + "\": it must be a finite number.");
    case adapter_outcome::radius_too_large: {
      // INT64_MAX is taken as a count too large to state, and is worded as a bound instead of
      // printed as a number.
      const int64_t taps = kernel_length(c.parameters.radius);
      raise(PyExc_ValueError,
            "Radius \"" + radius + "\" is too large: its kernel would need " +
                (taps == INT64_MAX ? "more than 2^62" : std::to_string(taps)) + " taps.");
    }
    case adapter_outcome::invalid_rescale_ratio:
      raise(PyExc_ValueError, invalid_ratio(ratio));
    case adapter_outcome::rescale_ratio_too_large:
      raise(PyExc_ValueError, ratio_too_large(ratio, c.image.view));
    case adapter_outcome::image_too_large:
      raise(PyExc_ValueError, "The image is too large: shadefix corrects images of at most " +
                                  std::to_string(INT32_MAX) + " pixels a side.");
    case adapter_outcome::level_too_large:
      raise(PyExc_ValueError, "Level " + std::to_string(c.parameters.level) +
                                  " is too large for an 8-bit image (at most 255).");
    case adapter_outcome::out_of_memory:
      raise(PyExc_MemoryError, "Not enough memory to correct the image.");
    case adapter_outcome::failed:
      break;
  }
  raise(PyExc_RuntimeError, c.image.view.sample_bytes == 2
                                ? "Could not rescale the image to 16-bit greyscale."
                                : "Could not rescale the image to 8-bit greyscale.");
}

// Flips the rows just as image_of does, so that scanline y of the result lands in the same numpy
// row as scanline y of the image. The array must have at least one row and be writable, which
// new_result and given_result see to.
writable_pixel_view result_view(py::array& result) {
  const auto height = static_cast<uint64_t>(result.shape(0));
  auto* rows = static_cast<uint8_t*>(result.mutable_data());
  return {rows + static_cast<ptrdiff_t>(height - 1) * result.strides(0),
          static_cast<uint64_t>(result.shape(1)), height, -result.strides(0), result.strides(1)};
}

// The new array's memory is not initialised, so the step that fills it has to write every pixel.
// The shape is (H, W) even for an image of shape (H, W, 1).
py::array new_result(const pixel_view& image) {
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(image.height),
                                       static_cast<py::ssize_t>(image.width)};
  if (image.sample_bytes == 2) return py::array_t<uint16_t>(shape);
  return py::array_t<uint8_t>(shape);
}

const char* dtype_name(const pixel_view& image) {
  return image.sample_bytes == 2 ? "uint16" : "uint8";
}

// Accepts only an existing numpy array and never converts: a converted copy would receive the
// pixels while the caller's own array stayed unchanged. For the same reason the other byte order
// is refused here, though image_of takes it.
py::array given_result(const py::object& out, const pixel_view& image) {
  if (!py::isinstance<py::array>(out))
    raise(PyExc_TypeError, "out must be a numpy array, not " +
                               text_of(py::type::handle_of(out).attr("__name__")) + ".");
  // Borrowing adds a reference to the caller's object, so what is returned in the end is `out`
  // itself.
  py::array result = py::reinterpret_borrow<py::array>(out);
  if (result.dtype().kind() != 'u' ||
      result.itemsize() != static_cast<py::ssize_t>(image.sample_bytes) ||
      !result.dtype().attr("isnative").cast<bool>())
    raise(PyExc_TypeError, std::string("out must be a ") + dtype_name(image) +
                               " array; this one is " + text_of(result.dtype()) + ".");
  if (result.ndim() != 2 || static_cast<uint64_t>(result.shape(0)) != image.height ||
      static_cast<uint64_t>(result.shape(1)) != image.width)
    raise(PyExc_ValueError, "out must have the shape (" + std::to_string(image.height) + ", " +
                                std::to_string(image.width) + "); this one's is " +
                                repr_of(result.attr("shape")) + ".");
  if (!result.writeable()) raise(PyExc_ValueError, "out is read-only.");
  return result;
}

using pixel_step = adapter_outcome (*)(const pixel_view&, const writable_pixel_view&,
                                       const adapter_parameters&);

// Shared by both functions, which differ only in `step`. `result` is held by value, keeping the
// destination's memory alive throughout the run.
py::array compute(pixel_step step, const call& c, py::array result) {
  const writable_pixel_view destination = result_view(result);
  adapter_outcome outcome;
  {
    // Both views were made beforehand, as reading an array's data and strides belongs under the
    // GIL. The lock is taken back at the closing brace, also when the step throws, before
    // raise_failure touches Python again.
    py::gil_scoped_release unlocked;
    outcome = step(c.image.view, destination, c.parameters);
  }
  raise_failure(outcome, c);
  return result;
}

py::array correct(const py::args& positional, const py::kwargs& named) {
  const bound_arguments given = bind_arguments("correct", positional, named, true);
  const call c = read_call(given);
  // `out` is checked last because its dtype and shape are compared with the image's, so an error
  // in another argument is reported before one in `out`.
  py::array result =
      given.out.is_none() ? new_result(c.image.view) : given_result(given.out, c.image.view);
  return compute(correct_pixels, c, std::move(result));
}

py::array background(const py::args& positional, const py::kwargs& named) {
  // The bound arguments are a temporary that ends with this line; the call keeps its own
  // references to the array and the radius.
  const call c = read_call(bind_arguments("background", positional, named, false));
  return compute(background_pixels, c, new_result(c.image.view));
}

// The limits and defaults are written out here as text, apart from the checks: 1 to 65535 is also
// in level_of, the thread limit comes from most_threads, and the ratio's 3 is repeated in
// read_call. A change to one of them has to be made here too.
constexpr const char* correct_doc = R"(correct(image, radius, *, rescale_mode=0, rescale_ratio=3, threads=None, level=None, out=None)

Evens out uneven lighting: divides the image by a wide Gaussian blur of
itself and scales it by the blur's most frequent value (or by level),
exactly as the shadefix program does. The result's pixels are those of the
program's filtered.tif for the same image written as an 8-bit greyscale PNG
(a uint8 array) or a 16-bit one corrected with --16-bit (a uint16 array),
with the same arguments. image and radius may be given by position, the
others by name only.

The program keeps the low 32 bits of its integer arguments, so that a
number outside -2**31 .. 2**31 - 1 stands for another there (2**32 for 0,
2**32 + 3 for 3). Such a rescale_mode, and such a rescale_ratio in reduced
mode, are refused with ValueError rather than read as either number: a call
gives the program's pixels for the numbers it was given, or an error.

Parameters
----------
image : numpy.ndarray
    Greyscale pixels: a uint8 or uint16 array of shape (H, W) or (H, W, 1),
    with any strides (slices, reversed or Fortran-ordered arrays are fine).
    The dtype chooses the depth, as --16-bit does for the program: a uint16
    array is corrected in 16 bits and gives a uint16 result. Colour images
    and other dtypes (float, signed) are refused: convert them first.
radius : float
    Width of the blur: its sigma is |radius| + 1 pixels.
rescale_mode : int
    0 (the default, direct mode) blurs the image itself; any other value
    (reduced mode) blurs a copy reduced by rescale_ratio and enlarges it
    back, with radius counting pixels of the reduced copy. The two cost
    about the same at usual radii; reduced mode pays off for blurs several
    hundred pixels wide, and follows the lighting a little less closely.
rescale_ratio : int
    The reduction factor of reduced mode, 3 by default: at least 1 and no
    larger than the image's width or height. Read in reduced mode only: in
    direct mode it is ignored, whatever it is.
threads : int or None
    Threads to use, 1 to 4096 (None: OMP_NUM_THREADS, else every CPU). The
    result is the same for any number.
level : int or None
    As the program's --level: the corrected background is brought to this
    value, 1 to 255 for a uint8 image and 1 to 65535 for a uint16 one (the
    division multiplies by it in place of the background's most frequent
    value). None, the default, keeps that value.
out : numpy.ndarray or None
    A writable array of the image's dtype and shape (H, W) to hold the
    result (it may be the image itself); a new one is made when None.

Returns
-------
numpy.ndarray
    The corrected image of shape (H, W) and the image's dtype: out when
    given.

Raises
------
TypeError
    For an image that is not a uint8 or uint16 greyscale array, arguments
    of the wrong type,
    or a call that does not fit the signature (more than two positional
    arguments, say).
ValueError
    For an empty image, a radius that is not finite or too large, a rescale
    mode outside -2**31 .. 2**31 - 1, a rescale ratio below 1 or above a
    side in reduced mode, a level out of range, or a thread count out of
    range, in the program's words.
MemoryError
    When the memory the correction needs cannot be allocated.

The interpreter lock is released while the correction runs.)";

constexpr const char* background_doc = R"(background(image, radius, *, rescale_mode=0, rescale_ratio=3, threads=None, level=None)

The blurred background that correct() divides the image by, for looking at:
in reduced mode the blur of the reduced copy, enlarged back to the image's
size. Takes the arguments of correct() (level is checked but changes
nothing here), raises its errors, and returns a new array of the image's
dtype and shape (H, W).)";

}  // namespace

PYBIND11_MODULE(_shadefix, module) {
  // Each docstring opens with its own signature, as the stubs write it.
  py::options options;
  // Applies to the functions defined while `options` is alive, so it has to precede both def
  // calls; the former setting returns when `options` is destroyed.
  options.disable_function_signatures();
  module.doc() =
      "Flat-field correction of 8-bit and 16-bit greyscale numpy arrays, with the shadefix "
      "program's engine and bytes.";
  module.attr("__version__") = SHADEFIX_VERSION;
  // The arguments are bound by the module itself (bound_arguments.h).
  module.def("correct", &correct, correct_doc);
  module.def("background", &background, background_doc);
}
