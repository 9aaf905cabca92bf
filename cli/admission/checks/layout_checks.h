// The checks of our own that run before FreeImage decodes an input: each
// reads the file from its start through a stdio stream over the input (see
// cli/input/source_file.h), refuses the layout on which its format's reader
// is unsafe, and passes what the reader handles or reports itself. Some
// formats' readers mishandle a well-formed layout: those are mended in
// memory instead (pnm_numbers.h, tiff_mend.h). Formats FreeImage cannot
// read header-only have their claimed size read here too. Which format
// each serves, and in what order, is its row in format_table.cpp.
//
// This is the one header the rest of the program includes for them; each
// source of this folder has its own header, included here.
#pragma once

#include "cli/admission/checks/claimed_size.h"
#include "cli/admission/checks/cut_rows.h"
#include "cli/admission/checks/dds.h"
#include "cli/admission/checks/gif.h"
#include "cli/admission/checks/iff_chunks.h"
#include "cli/admission/checks/jpeg_exif.h"
#include "cli/admission/checks/jxr_metadata.h"
#include "cli/admission/checks/mng_chunks.h"
#include "cli/admission/checks/pcx.h"
#include "cli/admission/checks/pnm_numbers.h"
#include "cli/admission/checks/ras_size.h"
#include "cli/admission/checks/sgi.h"
#include "cli/admission/checks/targa_runs.h"
#include "cli/admission/checks/targa_thumbnail.h"
#include "cli/admission/checks/tiff_dates.h"
#include "cli/admission/checks/tiff_iptc.h"
#include "cli/admission/checks/tiff_layout.h"
#include "cli/admission/checks/tiff_mend.h"
#include "cli/admission/checks/tiff_resolution.h"
#include "cli/admission/checks/tiff_samples.h"
#include "cli/admission/checks/tiff_empty_tags.h"
#include "cli/admission/checks/tiff_icc.h"
#include "cli/admission/checks/tiff_xmp.h"
