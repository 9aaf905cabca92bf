/*
 * Turns the positional and keyword arguments of a Python call into one bound_arguments value, or
 * raises TypeError. One table pairs each name with the field it fills, and its order serves both
 * positional binding and the list of names in the error message. Defaults go in first, then
 * positional values, then named ones, and the required arguments are checked last.
 */
#include "python/bound_arguments.h"

#include <cstddef>
#include <string>

namespace py = pybind11;

namespace {

[[noreturn]] void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw py::error_already_set();
}

struct parameter {
  const char* name;
  py::object bound_arguments::*slot;
};

// In the signature's order: the first two may be given by position, and
// out, which background() does not take, comes last.
constexpr parameter parameters[] = {
    {"image", &bound_arguments::image},
    {"radius", &bound_arguments::radius},
    {"rescale_mode", &bound_arguments::rescale_mode},
    {"rescale_ratio", &bound_arguments::rescale_ratio},
    {"threads", &bound_arguments::threads},
    {"level", &bound_arguments::level},
    {"out", &bound_arguments::out},
};
constexpr size_t positional_count = 2;

// "rescale_mode, rescale_ratio, threads, level and out"
std::string keyword_names(size_t count) {
  std::string names;
  for (size_t i = positional_count; i < count; ++i) {
    // With a count of 6 the last index is 5, so " and " comes before level: "rescale_mode,
    // rescale_ratio, threads and level".
    if (i > positional_count) names += i + 1 == count ? " and " : ", ";
    names += parameters[i].name;
  }
  return names;
}

}  // namespace

bound_arguments bind_arguments(const char* function, const py::args& positional,
                               const py::kwargs& named, bool takes_out) {
  // Dropping the table's last entry hides out from the lookup below, so a function that does not
  // take it reports it as an unexpected keyword.
  const size_t count = takes_out ? std::size(parameters) : std::size(parameters) - 1;
  const std::string called = std::string(function) + "()";
  if (positional.size() > positional_count)
    raise_type_error(called + " takes 2 positional arguments but " +
                     std::to_string(positional.size()) + " were given: " +
                     keyword_names(count) + " are given by name, as in " + function +
                     "(image, 25, rescale_mode=1).");
  // The values follow the field order of bound_arguments. The None for image and radius never
  // reaches the caller, since a call lacking either raises below.
  bound_arguments bound{py::none(), py::none(), py::int_(0), py::int_(3),
                        py::none(), py::none(), py::none()};
  bool given[std::size(parameters)] = {};
  for (size_t i = 0; i < positional.size(); ++i) {
    bound.*parameters[i].slot = positional[i];
    given[i] = true;
  }
  for (const auto& [key, value] : named) {
    const std::string name = py::str(key);
    size_t i = 0;
    while (i < count && name != parameters[i].name) ++i;
    // This test must precede given[i]: an unknown name leaves i at count, which is no entry of
    // this call.
    if (i == count) raise_type_error(called + " got an unexpected keyword argument '" + name + "'");
    if (given[i]) raise_type_error(called + " got multiple values for argument '" + name + "'");
    bound.*parameters[i].slot = py::reinterpret_borrow<py::object>(value);
    given[i] = true;
  }
  for (size_t i = 0; i < positional_count; ++i)
    if (!given[i])
      raise_type_error(called + " missing required argument: '" + parameters[i].name + "'");
  return bound;
}
