# Third-party libraries, all from Debian packages listed in scripts/packages.txt.
# Each becomes an imported target; link the ones a unit uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json REQUIRED)
# fmt and spdlog as plain interface targets (as yaml-cpp below), so that the program can take the
# archives built in cmake/archives/ instead of the shared libraries.
find_library(VARO_FMT_LIBRARY NAMES fmt REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_property(TARGET fmt::fmt PROPERTY INTERFACE_LINK_LIBRARIES ${VARO_FMT_LIBRARY})
find_library(VARO_SPDLOG_LIBRARY NAMES spdlog REQUIRED)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_property(TARGET spdlog::spdlog PROPERTY INTERFACE_COMPILE_DEFINITIONS
  SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
set_property(TARGET spdlog::spdlog PROPERTY INTERFACE_LINK_LIBRARIES ${VARO_SPDLOG_LIBRARY} fmt::fmt Threads::Threads)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
# libcurl: its headers here; the library is loaded at run time by its major version's name (the
# CURL::libcurl target is defined in libs/platform).
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)
find_library(CURL_LIBRARY NAMES curl REQUIRED)
set(VARO_CURL_SONAME "libcurl.so.4")
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
# zlib as a plain interface target, so that the program can take its static archive (below): one shared
# library fewer to map and relocate at every start.
add_library(zlib INTERFACE IMPORTED)
set_property(TARGET zlib PROPERTY INTERFACE_LINK_LIBRARIES ${ZLIB_LIBRARIES})
set_property(TARGET zlib PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${ZLIB_INCLUDE_DIRS})
find_package(pugixml REQUIRED)
# yaml-cpp as a plain interface target, so that the program can take its static archive (below).
find_library(VARO_YAML_CPP_LIBRARY NAMES yaml-cpp REQUIRED)
add_library(yaml-cpp INTERFACE IMPORTED)
set_property(TARGET yaml-cpp PROPERTY INTERFACE_LINK_LIBRARIES ${VARO_YAML_CPP_LIBRARY})
find_package(date REQUIRED)
# ICU likewise: the program links its static archives.
find_path(VARO_ICU_INCLUDE_DIR unicode/uversion.h REQUIRED)
foreach(_c uc i18n data)
  find_library(VARO_ICU_${_c}_LIBRARY NAMES icu${_c} REQUIRED)
  add_library(ICU::${_c} INTERFACE IMPORTED)
  set_property(TARGET ICU::${_c} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${VARO_ICU_INCLUDE_DIR})
  set_property(TARGET ICU::${_c} PROPERTY INTERFACE_LINK_LIBRARIES ${VARO_ICU_${_c}_LIBRARY})
endforeach()

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(HARFBUZZ_SUBSET REQUIRED IMPORTED_TARGET harfbuzz-subset)
# GLib: loaded with the program already (HarfBuzz needs it); its digest serves small inputs.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)
# FFmpeg: headers only; the libraries are loaded on first use (libs/platform/lazy/lazy_ffmpeg.cpp).
pkg_check_modules(FFMPEG REQUIRED libavformat libavcodec libavutil)
# The script engine that runs the CSL processor (libs/kiv-cite): only its C interface is used.
pkg_check_modules(JAVASCRIPTCORE REQUIRED IMPORTED_TARGET GLOBAL javascriptcoregtk-4.1)

# Every shared library costs the program time at each start (mapping, relocation, constructors). The
# `varo` program (any target with the property VARO_STATIC_DEPS set) links these from Debian's static
# archives; tests and other programs keep the shared libraries, so their links stay quick.
# varo_static_variant(<imported target> <archive names in link order>... [SHARED <items>...])
function(varo_static_variant target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(S "" "" "SHARED" ${ARGN})
  set(_on "$<BOOL:$<TARGET_PROPERTY:VARO_STATIC_DEPS>>")
  get_target_property(_shared ${target} INTERFACE_LINK_LIBRARIES)
  set(_items "")
  foreach(_s ${_shared})
    list(APPEND _items "$<$<NOT:${_on}>:${_s}>")
  endforeach()
  foreach(_n ${S_UNPARSED_ARGUMENTS})
    find_library(VARO_STATIC_${_n} NAMES lib${_n}.a REQUIRED)
    list(APPEND _items "$<${_on}:${VARO_STATIC_${_n}}>")
  endforeach()
  foreach(_s ${S_SHARED})
    list(APPEND _items "$<${_on}:${_s}>")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${_items}")
endfunction()
varo_static_variant(PkgConfig::TIFF tiff webp Lerc jbig zstd lzma deflate jpeg SHARED zlib -lm)
varo_static_variant(PkgConfig::WEBP webp SHARED -lm)
varo_static_variant(PkgConfig::JPEG jpeg)
varo_static_variant(PkgConfig::GIF gif)
varo_static_variant(PkgConfig::PNG png16 SHARED zlib -lm)
varo_static_variant(PkgConfig::SQLITE3 sqlite3 SHARED zlib -lm)
varo_static_variant(PkgConfig::GUMBO gumbo)
varo_static_variant(PkgConfig::RE2 re2)
varo_static_variant(yaml-cpp yaml-cpp)
varo_static_variant(zlib z)
varo_static_variant(pugixml::pugixml pugixml)
# qpdf's crypto provider calls GnuTLS, which then loads on first use (libs/platform/lazy).
varo_static_variant(PkgConfig::QPDF qpdf jpeg SHARED lazy_gnutls zlib)
# libzip (with the crypto library and bzip2 it needs) and the crypto library load on first use too.
varo_static_variant(PkgConfig::LIBZIP SHARED lazy_zip)
# libarchive (with its compression and XML libraries) likewise.
varo_static_variant(PkgConfig::LIBARCHIVE SHARED lazy_archive)
# The C++ libraries with no static archive in Debian are built from their headers into archives of the
# same interface (cmake/archives/): with ICU's archives and the static C++ runtime (cli/CMakeLists.txt)
# the program loads no C++ shared library at start, and the loader binds no C++ names by lookup.
add_library(varo_fmt_archive STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/archives/fmt.cpp)
add_library(varo_spdlog_archive STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/archives/spdlog.cpp)
target_compile_definitions(varo_spdlog_archive PRIVATE SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_link_libraries(varo_spdlog_archive PUBLIC varo_fmt_archive Threads::Threads)
add_library(varo_tomlpp_archive STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/archives/tomlpp.cpp)
target_compile_options(varo_tomlpp_archive PRIVATE ${TOMLPP_CFLAGS_OTHER})
varo_static_variant(fmt::fmt SHARED varo_fmt_archive)
varo_static_variant(spdlog::spdlog SHARED varo_spdlog_archive)
varo_static_variant(PkgConfig::TOMLPP SHARED varo_tomlpp_archive)
# ICU's data links in as read-only data of the program: only the pages a lookup reads are faulted in.
# (Its shared library cannot serve the static code: the code reaches the data directly, so the loader
# would copy all 30 MB of it into the program at every start.)
varo_static_variant(ICU::i18n icui18n icuuc icudata)
varo_static_variant(ICU::uc icuuc icudata)
add_library(varo_crypto INTERFACE)
target_link_libraries(varo_crypto INTERFACE "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VARO_STATIC_DEPS>>>:OpenSSL::Crypto>"
  "$<$<BOOL:$<TARGET_PROPERTY:VARO_STATIC_DEPS>>:lazy_crypto>")
