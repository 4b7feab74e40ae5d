# Every dependency is a Debian 12 package (see scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb x11 x11-xcb)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Recordings: libavformat only muxes WebM (our own stages encode), LAME encodes MP3. The
# program is not linked with libavformat: its headers only, the library loaded when a
# recording starts (media/MuxerLibrary.h).
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(XCB_UTIL REQUIRED IMPORTED_TARGET xcb-icccm xcb-image xcb-cursor xcb-shm)
# Key presses become text through the keysym tables of xkbcommon (any script, not only Latin-1).
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
# Lines are cut only between user-perceived characters: ICU's grapheme break rules.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
find_package(utf8cpp REQUIRED)
# Single sign-on: the GSSAPI of MIT Kerberos, its headers only; the library is loaded when
# single sign-on first runs (controller/GssLibrary.h).
pkg_check_modules(GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# libyuv ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
add_library(tq_libyuv INTERFACE)
target_include_directories(tq_libyuv INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(tq_libyuv INTERFACE ${LIBYUV_LIBRARY})

# Boost.Asio/Beast are header-only here; this target carries the defines that
# keep every translation unit consistent.
add_library(tq_boost INTERFACE)
target_link_libraries(tq_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(tq_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

# The resources folder is built from sources: pictures rendered from SVG, sounds made by sox.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SOX sox REQUIRED)
# Tests draw the themes' text with the fonts fontconfig finds.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# The clipboard tests exchange text with another X client through xclip.
find_program(XCLIP xclip)

# libwebm's parser, with which the tests read recordings back; no pkg-config file.
find_path(LIBWEBM_INCLUDE_DIR webm/webm_parser.h REQUIRED)
find_library(LIBWEBM_LIBRARY NAMES webm REQUIRED)
add_library(tq_libwebm INTERFACE)
target_include_directories(tq_libwebm INTERFACE ${LIBWEBM_INCLUDE_DIR})
target_link_libraries(tq_libwebm INTERFACE ${LIBWEBM_LIBRARY})

# Window tests read the pointer's cursor back from the server (XFixes).
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
# Window tests send their pointer and key input through XTest from a connection of their own.
pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
