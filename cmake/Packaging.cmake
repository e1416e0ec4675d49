# The Debian package: what `cmake --install` puts under the prefix (the
# program, its model probe under libexec, its completions, manual page and
# documents; never the stand-ins).
set(CPACK_PACKAGE_NAME vellix)
set(CPACK_PACKAGE_VENDOR "vellix authors")
set(CPACK_PACKAGE_CONTACT "vellix authors <vellix@orvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Render symbol, footprint and 3D thumbnails for a KiCad component library")
set(CPACK_PACKAGE_DESCRIPTION
    "vellix keeps a local KiCad component library illustrated: for every chip it\n\
renders a dark-themed symbol SVG, a footprint SVG, six 3D PNGs from a render\n\
service and a JSON manifest, beside the chip's sources.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the installed program and documents, stripped whatever the build type.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed by dpkg-shlibdeps from the libraries the binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kicad-cli, tarnmesh and the render service are outside programs found
# through PATH at run time: suggested, not required.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "kicad, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The Debian revision: the package is not native, so its history is
# /usr/share/doc/vellix/changelog.Debian.gz (compressed with -n: the same
# text gives the same bytes).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(vellix_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
