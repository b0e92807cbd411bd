# Every library here comes from a Debian 12 package installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt 9 REQUIRED)  # g++ 12 has no <format>

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SDBUSCPP REQUIRED IMPORTED_TARGET sdbus-c++)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_program(NPM_EXECUTABLE npm REQUIRED)

# Libraries put first in the window process's lookup order (see ovtools_front_libraries_first).
#
# The web engine links a speech-synthesis voice whose library refers to some 31,000 of its own
# exported symbols. The dynamic loader looks each one up through every library ahead of it in
# its lookup order, about 30 ms of the start of each process that loads the engine; first in
# that order, each lookup ends at once. Not every build of the engine has the voice.
find_library(OVTOOLS_ENGINE_VOICE_LIBRARY NAMES libflite_cmu_time_awb.so.1)
if(OVTOOLS_ENGINE_VOICE_LIBRARY)
  get_filename_component(OVTOOLS_ENGINE_VOICE_NAME ${OVTOOLS_ENGINE_VOICE_LIBRARY} NAME)
else()
  set(OVTOOLS_ENGINE_VOICE_NAME "")
endif()
# The window process opens the engine's GL display in any case, which loads the system's GL
# driver and with it the LLVM library the driver links. Loaded that late, behind the engine's
# libraries, LLVM's references to its own symbols cost some 35 ms; loaded with the program they
# cost next to nothing.
find_file(OVTOOLS_GL_DRIVER swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
if(OVTOOLS_GL_DRIVER AND CMAKE_READELF)
  execute_process(COMMAND ${CMAKE_READELF} -d ${OVTOOLS_GL_DRIVER} OUTPUT_VARIABLE driver_dynamic ERROR_QUIET)
  string(REGEX MATCH "libLLVM[-.0-9]*\\.so[.0-9]*" driver_llvm "${driver_dynamic}")
  if(driver_llvm)
    find_library(OVTOOLS_GL_LLVM_LIBRARY NAMES ${driver_llvm})
  endif()
endif()

# WebKit's pkg-config entry brings GModule's -Wl,--export-dynamic, which puts every symbol of an
# executable in its dynamic symbol table (5,000 names, 1.3 MB of the program) for plug-ins that look
# up symbols in the program. Nothing loaded here does that.
get_target_property(webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
if(webkit_link_options)
  list(REMOVE_ITEM webkit_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${webkit_link_options}")
endif()
