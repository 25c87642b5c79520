# The Debian package: `cpack -G DEB` in a build directory. dpkg-shlibdeps finds the shared
# libraries the program links; the rest are things it runs or reads at run time, which no
# linker sees.
set(CPACK_PACKAGE_NAME quimbral)
set(CPACK_PACKAGE_VENDOR "Quimbral")
set(CPACK_PACKAGE_CONTACT "Quimbral <support@quimbral.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description under the summary line (Debian policy wants one).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Rest the pointer on a word in any X11 application and press the hotkey
(Super+Alt+S at first): Quimbral captures the screen under the pointer,
recognises the text with Tesseract, picks the word under the pointer and
opens a small overlay beside it, with a card from each selected dictionary
pack and, once signed in to Quimbral's service, an AI definition of the word
in its context.
.
Every lookup is kept in a local history with its screenshot, which can be
searched and exported as JSON, CSV or an Anki deck.]=])
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Tesseract's English data (the OCR fails without it), the CA store for TLS to the service,
# xdg-open for the browser hand-offs, and libcurl, which the program loads on its first request
# (qm/lazy_curl.h), out of the library scan's sight. Only what the scan cannot find is named here,
# so that Depends lists each package once: the SVG plugins the icons are drawn with come in
# libqt6svg6, which the program links. The session token is kept by a Secret Service provider,
# one of several.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, ca-certificates, xdg-utils, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")
# Tesseract's data for the other languages the user may read; without one, a lookup in that
# language says which package to install.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tesseract-ocr-deu, tesseract-ocr-fra, tesseract-ocr-spa, tesseract-ocr-ita, tesseract-ocr-por, tesseract-ocr-rus, tesseract-ocr-kor, tesseract-ocr-jpn, tesseract-ocr-chi-sim, tesseract-ocr-chi-tra")
# The modules in /usr/lib/quimbral are opened by path, never through the loader's cache, yet CPack
# writes postinst and postrm scripts that run ldconfig for any shared object under /usr/lib; a
# postrm also keeps a removed package in dpkg's "rc" state until it is purged. Naming a
# postinst and a postrm as control files turns those scripts off, and as the files do not exist,
# CPack adds none: the package has no maintainer scripts. The package test runs lintian, which
# reports any that come back.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/no-maintainer-scripts/postinst;${PROJECT_BINARY_DIR}/no-maintainer-scripts/postrm")
set(CPACK_GENERATOR DEB)
include(CPack)
