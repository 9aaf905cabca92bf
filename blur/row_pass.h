// The row pass of the fast blur: every scanline of the source into the
// result. Internal to blur/.
#pragma once

#include "blur/pass_context.h"

void row_pass(const pass_context& context, int threads);
