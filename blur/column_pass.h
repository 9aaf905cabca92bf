// The column pass of the fast blur: every column of the result, in place.
// Internal to blur/.
#pragma once

#include "blur/pass_context.h"

void column_pass(const pass_context& context, int threads);
