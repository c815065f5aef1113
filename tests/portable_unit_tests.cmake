# The Windows build's tests: the unit tests of pure logic that need no pty,
# no child process and no POSIX call, plus the tests of the Windows
# primitives (tests/win32), in one program run under Wine by CTest.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    target_compile_options(gtest PRIVATE -Wno-error)
    target_compile_options(gtest_main PRIVATE -Wno-error)
endif()
include(GoogleTest)

add_executable(kv_unit_tests
    cli_options_test.cpp
    connection_object_test.cpp
    crc_test.cpp
    hex_number_test.cpp
    transfer_rules_test.cpp
    ymodem_block0_test.cpp
    support/reference_data.cpp)
file(GLOB KV_WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*_test.cpp)
target_sources(kv_unit_tests PRIVATE ${KV_WIN32_TEST_SOURCES})
target_include_directories(kv_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_SOURCE_DIR}/support ${PROJECT_SOURCE_DIR}/comm/win32)
target_link_libraries(kv_unit_tests PRIVATE kv_cmds_core kv_commlib GTest::gtest GTest::gtest_main)
# The tests are listed by running the program, under Wine when cross-built
# (the toolchain file's emulator); without a way to run it, it is only built.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "No Wine found: kv_unit_tests is built but not registered with CTest")
else()
    gtest_discover_tests(kv_unit_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
endif()
