# The Debian package: `make package`, or `cpack -G DEB` in a build folder. Library dependencies come from the
# binaries (dpkg-shlibdeps); the speech model is data that no binary links, so it is named here.

# Debian package names are lower case.
set(DUZURUZ_DEB_NAME duzuruzozir)
set(DUZURUZ_MAINTAINER "The DuzuruzOzir developers <developers@duzuruzozir.org>")
# The date of this version (seconds since 1970, UTC), for the changelog and the manual page. Move it with the
# version.
set(DUZURUZ_RELEASE_EPOCH 1797120000)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DUZURUZ_DEB_NAME})
set(CPACK_PACKAGE_VENDOR "The DuzuruzOzir developers")
set(CPACK_PACKAGE_CONTACT ${DUZURUZ_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local push-to-talk dictation for the desktop")
set(CPACK_PACKAGE_DESCRIPTION [=[
Vadavuv Kivo turns speech into text without sending it anywhere. Hold the
dictation key (Right Alt by default) and speak; when you let go, the
recording is transcribed on this computer by PocketSphinx, tidied (fillers,
spoken line breaks, a personal dictionary, learned corrections, snippets) and
typed into the text field that had focus.

It lives in the system tray and can rewrite a dictation or selected text
with a language model that runs on this computer.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
# The accessibility bus for typing into other applications, and the sounds that mark a dictation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, libcanberra-pulse, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pavucontrol")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Whatever the umask of the person who builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
