# Debian's libfreeimage-dev ships neither a CMake config nor a pkg-config
# file, so locate the header and the shared library directly.
#
# With SHADEFIX_FREEIMAGE_STATIC_DIR set (the fuzz preset sets it), the
# static, instrumented FreeImage that scripts/build-fuzz-freeimage.sh builds
# there is used instead, linked against the same system libraries as
# Debian's shared one.
if(SHADEFIX_FREEIMAGE_STATIC_DIR)
  set(FreeImage_INCLUDE_DIR "${SHADEFIX_FREEIMAGE_STATIC_DIR}/include")
  set(FreeImage_LIBRARY "${SHADEFIX_FREEIMAGE_STATIC_DIR}/lib/libfreeimage.a")
  if(NOT EXISTS "${FreeImage_LIBRARY}")
    message(FATAL_ERROR "${FreeImage_LIBRARY} is missing: run scripts/build-fuzz-freeimage.sh")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FreeImage_DEPENDENCIES REQUIRED IMPORTED_TARGET
    libjpeg libopenjp2 libpng libraw libtiff-4 libwebpmux OpenEXR zlib)
  find_library(FreeImage_JXRGLUE_LIBRARY NAMES jxrglue REQUIRED)
  find_library(FreeImage_JPEGXR_LIBRARY NAMES jpegxr REQUIRED)
  set(FreeImage_LINK_LIBRARIES PkgConfig::FreeImage_DEPENDENCIES
    "${FreeImage_JXRGLUE_LIBRARY}" "${FreeImage_JPEGXR_LIBRARY}" m)
  set(FreeImage_LIBRARY_TYPE STATIC)
else()
  find_path(FreeImage_INCLUDE_DIR NAMES FreeImage.h)
  find_library(FreeImage_LIBRARY NAMES freeimage FreeImage)
  set(FreeImage_LINK_LIBRARIES "")
  set(FreeImage_LIBRARY_TYPE UNKNOWN)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImage
  REQUIRED_VARS FreeImage_LIBRARY FreeImage_INCLUDE_DIR)

if(FreeImage_FOUND AND NOT TARGET FreeImage::FreeImage)
  add_library(FreeImage::FreeImage ${FreeImage_LIBRARY_TYPE} IMPORTED)
  set_target_properties(FreeImage::FreeImage PROPERTIES
    IMPORTED_LOCATION "${FreeImage_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FreeImage_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${FreeImage_LINK_LIBRARIES}")
endif()

# Debian's shared library whichever FreeImage the build uses, for tools that
# only write files and are not under test (the fuzz seeds).
find_library(FreeImage_SHARED_LIBRARY NAMES libfreeimage.so.3 freeimage)
if(FreeImage_SHARED_LIBRARY AND NOT TARGET FreeImage::Shared)
  add_library(FreeImage::Shared UNKNOWN IMPORTED)
  set_target_properties(FreeImage::Shared PROPERTIES
    IMPORTED_LOCATION "${FreeImage_SHARED_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FreeImage_INCLUDE_DIR}")
endif()
mark_as_advanced(FreeImage_INCLUDE_DIR FreeImage_LIBRARY FreeImage_SHARED_LIBRARY)
