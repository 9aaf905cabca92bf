// What a libtiff client without a close or a mapping of its own gives it.
#pragma once

#include <tiffio.h>

inline int no_close(thandle_t) { return 0; }
inline int no_map(thandle_t, void**, toff_t*) { return 0; }
inline void no_unmap(thandle_t, void*, toff_t) {}
