# A Debian package of what `cmake --install` installs: cpack -G DEB.

# The version is the project's, the one the about box shows.
set(KESTREL_VERSION ${PROJECT_VERSION})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelsort)
set(CPACK_PACKAGE_VERSION ${KESTREL_VERSION})
set(CPACK_PACKAGE_VENDOR Tessaly)
set(CPACK_PACKAGE_CONTACT "Tessaly kestrelSort team <kestrelsort@tessaly.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessaly.example/kestrelsort")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "sort surveillance recordings by camera / 按摄像机通道分离监控录像")
# The summary is the description's first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kestrelSort sorts the recordings of several surveillance cameras that lie
mixed in one folder. Add one sample recording per camera and choose the
folder: every recording whose first picture looks like a sample's moves into
that camera's folder. Recordings that match no camera, or cannot be read,
stay where they are, and a move never replaces a file. The package holds the
desktop program kestrelSort and kestrelsort-cli, the same scan from a command
line for servers without a display.
.
kestrelSort 用于分离混放在同一目录中的多路监控录像。为每个摄像机添加一个
样本录像并选择扫描目录后，首帧画面与某个样本相似的录像会被移动到该摄像机的
文件夹中。不匹配任何样本或无法读取的录像保留在原处，移动时绝不覆盖已有文件。
本软件包包含桌面程序 kestrelSort，以及在没有显示器的服务器上执行同样扫描的
命令行程序 kestrelsort-cli。")
# What the programs link is worked out from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# What no binary links but the window loads at run time: Qt's Chinese
# translations and a font with Chinese glyphs; on a Wayland desktop Qt's
# Wayland plugin (without it the window runs through XWayland). The watch
# service's reload runs /bin/kill, which a minimal system (a container's)
# lacks.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk, procps")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# Debian's documents of a package: the copyright in the machine-readable
# format and a changelog, both made from what the build already knows.
set(KESTREL_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%aD
  OUTPUT_VARIABLE KESTREL_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT KESTREL_CHANGELOG_DATE)
  string(TIMESTAMP KESTREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${KESTREL_DOC_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${KESTREL_DOC_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${KESTREL_DOC_DIR}/changelog.gz
  COMMAND gzip -9nkf ${KESTREL_DOC_DIR}/changelog
  DEPENDS ${KESTREL_DOC_DIR}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(changelog ALL DEPENDS ${KESTREL_DOC_DIR}/changelog.gz)
install(FILES ${KESTREL_DOC_DIR}/copyright ${KESTREL_DOC_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrelsort)
# The README's chapters and pictures, beside it as its links expect them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrelsort)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripLdconfig.cmake)
include(CPack)
