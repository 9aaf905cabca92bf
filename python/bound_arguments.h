// A call's arguments bound to the module's signature,
//   function(image, radius, *, rescale_mode=0, rescale_ratio=3, threads=None, level=None,
//            out=None)
// (background() has no out), as Python binds them to a function of its own.
#pragma once

#include <pybind11/pybind11.h>

struct bound_arguments {
  pybind11::object image;
  pybind11::object radius;
  pybind11::object rescale_mode;
  pybind11::object rescale_ratio;
  pybind11::object threads;
  pybind11::object level;  // None when not given
  pybind11::object out;  // None when not given, or not taken
};

// The arguments of a call of `function`, which takes `out` when `takes_out`.
// A call that does not fit raises TypeError in Python's own words, in one
// line that names no argument's value: pybind11's own error prints every
// argument given, the whole image among them.
bound_arguments bind_arguments(const char* function, const pybind11::args& positional,
                               const pybind11::kwargs& named, bool takes_out);
