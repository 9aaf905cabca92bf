# `cpack` in the build directory makes shadefix_VERSION_ARCH.deb holding what
# `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shadefix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# A packager names themselves with -DSHADEFIX_PACKAGE_MAINTAINER="Name <address>".
set(CPACK_PACKAGE_CONTACT "${SHADEFIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "even out uneven lighting in 8-bit greyscale images")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "shadefix divides an image by a wide Gaussian blur of itself (a flat-field\n"
  "correction), so that slow changes of brightness from uneven lighting are\n"
  "removed while the typical background brightness is kept. It reads one image\n"
  "through FreeImage and writes the result as filtered.tif or under the name\n"
  "given with -o. shadefix-batch corrects every image of a folder.")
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfreeimage3, libtiff6, libseccomp2, libstdc++6, libgcc-s1, libc6")
endif()

include(CPack)
