# Third-party libraries, all from Debian's packages (see scripts/setup.sh),
# exposed as dep::<name> imported targets so folders never spell paths.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# Box2D 2.4.1; its asserts stay live in Debian's build, so runtime/physics
# keeps every input they check away from it.
find_package(box2d 2.4 REQUIRED)
pkg_check_modules(PC_LIBZIP REQUIRED IMPORTED_TARGET libzip)

pkg_check_modules(PC_LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(PC_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(PC_PROTOBUF REQUIRED IMPORTED_TARGET protobuf)

add_library(dep::Threads ALIAS Threads::Threads)
add_library(dep::ZLIB ALIAS ZLIB::ZLIB)
add_library(dep::Crypto ALIAS OpenSSL::Crypto)
add_library(dep::SSL ALIAS OpenSSL::SSL)
add_library(dep::CURL ALIAS CURL::libcurl)
add_library(dep::fmt ALIAS fmt::fmt)
add_library(dep::json ALIAS nlohmann_json::nlohmann_json)
add_library(dep::zip ALIAS PkgConfig::PC_LIBZIP)
add_library(dep::LuaJIT ALIAS PkgConfig::PC_LUAJIT)
# The desktop window of `portcity run --window`; only app/'s window adapter links it.
add_library(dep::SDL2 ALIAS PkgConfig::PC_SDL2)
add_library(dep::protobuf ALIAS PkgConfig::PC_PROTOBUF)
# The schema compiler, for descriptor sets built from .proto files.
find_program(PC_PROTOC protoc REQUIRED)
add_library(dep::box2d ALIAS box2d::box2d)

# Header-only libraries.
add_library(dep_cli11 INTERFACE)
add_library(dep::CLI11 ALIAS dep_cli11)

find_path(PC_ASIO_INCLUDE asio.hpp REQUIRED)
add_library(dep_asio INTERFACE)
target_include_directories(dep_asio SYSTEM INTERFACE ${PC_ASIO_INCLUDE})
# Every file must agree on how asio allocates handler memory, whatever it
# includes first; otherwise allocation and release can use different functions.
target_compile_definitions(dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(dep_asio INTERFACE Threads::Threads)
add_library(dep::asio ALIAS dep_asio)

# Debian builds cpp-httplib's code into a shared library beside the header.
find_path(PC_HTTPLIB_INCLUDE httplib.h REQUIRED)
find_library(PC_HTTPLIB_LIB NAMES cpp-httplib REQUIRED)
add_library(dep_httplib INTERFACE)
target_include_directories(dep_httplib SYSTEM INTERFACE ${PC_HTTPLIB_INCLUDE})
target_link_libraries(dep_httplib INTERFACE ${PC_HTTPLIB_LIB} OpenSSL::SSL Threads::Threads)
add_library(dep::httplib ALIAS dep_httplib)

# stb ships its implementation compiled in libstb.a.
find_path(PC_STB_INCLUDE stb_image.h PATH_SUFFIXES stb REQUIRED)
find_library(PC_STB_LIB NAMES libstb.a stb REQUIRED)
add_library(dep_stb INTERFACE)
target_include_directories(dep_stb SYSTEM INTERFACE ${PC_STB_INCLUDE})
target_link_libraries(dep_stb INTERFACE ${PC_STB_LIB} m)
add_library(dep::stb ALIAS dep_stb)

# The native Lua modules the scripts require. Debian builds them for Lua 5.1,
# whose C API LuaJIT implements, so they link against LuaJIT's headers.
foreach(mod cjson socket mime lpeg)
  find_library(PC_LUAMOD_${mod} NAMES liblua5.1-${mod}.a lua5.1-${mod} REQUIRED)
endforeach()
add_library(dep_luamods INTERFACE)
target_link_libraries(dep_luamods INTERFACE
  ${PC_LUAMOD_cjson} ${PC_LUAMOD_socket} ${PC_LUAMOD_mime} ${PC_LUAMOD_lpeg} PkgConfig::PC_LUAJIT)
add_library(dep::LuaModules ALIAS dep_luamods)

find_program(PC_LUAJIT_EXE luajit REQUIRED)

# Lua scripts of the Debian packages that the packer puts into the script
# host's support bundles: the socket library's (lua-socket) and LuaJIT's jit/
# modules (libluajit-5.1-common), found where the interpreter looks for them.
find_path(PC_LUASOCKET_SCRIPT_DIR socket.lua
  PATHS /usr/share/lua/5.1 /usr/local/share/lua/5.1 NO_DEFAULT_PATH REQUIRED)
execute_process(
  COMMAND ${PC_LUAJIT_EXE} -e "io.write((package.searchpath('jit.bcsave', package.path)))"
  OUTPUT_VARIABLE PC_LUAJIT_BCSAVE RESULT_VARIABLE PC_LUAJIT_BCSAVE_RC)
if(NOT PC_LUAJIT_BCSAVE_RC EQUAL 0 OR NOT EXISTS "${PC_LUAJIT_BCSAVE}")
  message(FATAL_ERROR "LuaJIT's jit/*.lua modules not found (package libluajit-5.1-common)")
endif()
get_filename_component(PC_LUAJIT_SCRIPT_DIR "${PC_LUAJIT_BCSAVE}" DIRECTORY)
file(GLOB PC_SYSTEM_LUA_SCRIPTS
  ${PC_LUASOCKET_SCRIPT_DIR}/*.lua ${PC_LUASOCKET_SCRIPT_DIR}/socket/*.lua
  ${PC_LUAJIT_SCRIPT_DIR}/*.lua)
