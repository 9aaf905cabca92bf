# `cpack` in the build directory makes shadefix_VERSION_ARCH.deb holding
# what `cmake --install` installs as the component `program`, under /usr,
# and, where the Python module is built, python3-shadefix_VERSION_ARCH.deb
# holding the component `python`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shadefix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# A packager names themselves with -DSHADEFIX_PACKAGE_MAINTAINER="Name <address>".
set(CPACK_PACKAGE_CONTACT "${SHADEFIX_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME shadefix)
# Each package's description opens with its own summary line.
string(CONCAT CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "even out uneven lighting in 8-bit greyscale images\n"
  "shadefix divides an image by a wide Gaussian blur of itself (a flat-field\n"
  "correction), so that slow changes of brightness from uneven lighting are\n"
  "removed while the typical background brightness is kept. It reads one image\n"
  "through FreeImage and writes the result as filtered.tif or under the name\n"
  "given with -o. shadefix-batch corrects every image of a folder.")
if(SHADEFIX_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-shadefix)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "even out uneven lighting in 8-bit greyscale numpy arrays\n"
    "The Python module shadefix gives the flat-field correction of the shadefix\n"
    "program to images held in memory: shadefix.correct() divides an 8-bit\n"
    "greyscale numpy array by a wide Gaussian blur of itself, with exactly the\n"
    "pixels the program writes for the same image, and shadefix.background()\n"
    "returns the blur. Reading and writing files is left to other modules.")
  # The module is built for this Python version's interpreter and its numpy.
  math(EXPR shadefix_next_python_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${shadefix_next_python_minor}), python3-numpy")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps names the exact runtime packages (FreeImage's among them)
# with the versions the binary needs; without it the same list is written
# out, as it stands on Debian 12.
find_program(SHADEFIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SHADEFIX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
    "libfreeimage3, libtiff6, libseccomp2, zlib1g, libstdc++6, libgcc-s1, libc6")
  string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    ", libfreeimage3, libtiff6, zlib1g, libstdc++6, libgcc-s1, libc6")
endif()

include(CPack)
