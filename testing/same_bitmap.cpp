/*
 * Compares two bitmaps property by property and returns the name of the first that differs, or
 * nullptr when none does. The order matters: depth, size, pitch and the presence of pixels are
 * settled before any row is read, and each table's size before its contents, so one length serves
 * both sides of every memcmp.
 */
#include "testing/same_bitmap.h"

#include <cstring>

const char* bitmap_difference(FIBITMAP* ours, FIBITMAP* theirs) {
  // Two nulls count as equal and one alone as a difference; past this line both pointers can be
  // used.
  if (ours == nullptr || theirs == nullptr) return ours == theirs ? nullptr : "a bitmap";
  if (FreeImage_GetImageType(ours) != FreeImage_GetImageType(theirs)) return "the image type";
  if (FreeImage_GetBPP(ours) != FreeImage_GetBPP(theirs)) return "the depth";
  if (FreeImage_GetWidth(ours) != FreeImage_GetWidth(theirs) ||
      FreeImage_GetHeight(ours) != FreeImage_GetHeight(theirs))
    return "the size";
  if (FreeImage_GetPitch(ours) != FreeImage_GetPitch(theirs)) return "the pitch";
  if (FreeImage_HasPixels(ours) != FreeImage_HasPixels(theirs)) return "having pixels";
  // Rows are compared over the whole pitch, so padding must match too: an 8-bit row 5 pixels wide
  // has a pitch of 8, and its 3 spare bytes count.
  const unsigned pitch = FreeImage_GetPitch(ours);
  for (unsigned y = 0; y < FreeImage_GetHeight(ours) && FreeImage_HasPixels(ours); ++y) {
    if (std::memcmp(FreeImage_GetScanLine(ours, static_cast<int>(y)),
                    FreeImage_GetScanLine(theirs, static_cast<int>(y)), pitch) != 0)
      return "the pixels";
  }
  if (FreeImage_GetColorsUsed(ours) != FreeImage_GetColorsUsed(theirs)) return "the palette size";
  // Bitmaps without a palette report 0 colours and skip the memcmp. The reserved byte of each
  // RGBQUAD is compared as well.
  if (FreeImage_GetColorsUsed(ours) > 0 &&
      std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(theirs),
                  FreeImage_GetColorsUsed(ours) * sizeof(RGBQUAD)) != 0)
    return "the palette";
  if (FreeImage_GetColorType(ours) != FreeImage_GetColorType(theirs)) return "the colour type";
  if (FreeImage_IsTransparent(ours) != FreeImage_IsTransparent(theirs) ||
      FreeImage_GetTransparencyCount(ours) != FreeImage_GetTransparencyCount(theirs))
    return "the transparency";
  if (FreeImage_GetTransparencyCount(ours) > 0 &&
      std::memcmp(FreeImage_GetTransparencyTable(ours), FreeImage_GetTransparencyTable(theirs),
                  FreeImage_GetTransparencyCount(ours)) != 0)
    return "the transparency table";
  RGBQUAD our_background{};
  RGBQUAD their_background{};
  const BOOL our_has = FreeImage_GetBackgroundColor(ours, &our_background);
  // A background colour on one side only is already a difference; the colours themselves are
  // compared when both have one.
  if (our_has != FreeImage_GetBackgroundColor(theirs, &their_background) ||
      (our_has && std::memcmp(&our_background, &their_background, sizeof(RGBQUAD)) != 0))
    return "the background colour";
  if (FreeImage_GetDotsPerMeterX(ours) != FreeImage_GetDotsPerMeterX(theirs) ||
      FreeImage_GetDotsPerMeterY(ours) != FreeImage_GetDotsPerMeterY(theirs))
    return "the resolution";
  const FIICCPROFILE* our_profile = FreeImage_GetICCProfile(ours);
  const FIICCPROFILE* their_profile = FreeImage_GetICCProfile(theirs);
  if (our_profile->size != their_profile->size ||
      (our_profile->size > 0 &&
       std::memcmp(our_profile->data, their_profile->data, our_profile->size) != 0))
    return "the ICC profile";
  // Only the presence of a thumbnail is compared, not its pixels.
  if ((FreeImage_GetThumbnail(ours) == nullptr) != (FreeImage_GetThumbnail(theirs) == nullptr))
    return "the thumbnail";
  // Equal tag counts in each model are enough here; keys and values are not looked at.
  for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
    const auto m = static_cast<FREE_IMAGE_MDMODEL>(model);
    if (FreeImage_GetMetadataCount(m, ours) != FreeImage_GetMetadataCount(m, theirs))
      return "the metadata";
  }
  return nullptr;
}
