// What the libraries under FreeImage print on their own.
#pragma once

// Keeps libtiff's own warnings and errors off standard error.
void silence_tiff_diagnostics();
