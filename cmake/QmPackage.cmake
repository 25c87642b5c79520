# The Debian package: `cpack -G DEB` in a build directory. dpkg-shlibdeps finds the shared
# libraries the program links; the rest are things it runs or reads at run time, which no
# linker sees.
set(CPACK_PACKAGE_NAME quimbral)
set(CPACK_PACKAGE_VENDOR "Quimbral")
set(CPACK_PACKAGE_CONTACT "Quimbral <support@quimbral.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Tesseract's English data (the OCR fails without it), the CA store for TLS to the service,
# xdg-open for the browser hand-offs and the SVG plugins the icons are drawn with, and libcurl,
# which the program loads on its first request (qm/lazy_curl.h), out of the library scan's sight.
# The session token is kept by a Secret Service provider, one of several.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, ca-certificates, xdg-utils, libqt6svg6, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tesseract-ocr-deu, tesseract-ocr-fra, tesseract-ocr-spa, tesseract-ocr-ita, tesseract-ocr-por, tesseract-ocr-rus, tesseract-ocr-kor, tesseract-ocr-jpn, tesseract-ocr-chi-sim, tesseract-ocr-chi-tra")
set(CPACK_GENERATOR DEB)
include(CPack)
