# What a distribution ships: the exported targets with their usage requirements, a CMake
# package with a version, one pkg-config file per library, and Debian packages per install
# component (platform, package, tools, dev).

include(CMakePackageConfigHelpers)

# The libraries keep the device's file names (no "lib" prefix on the package and the platform
# interface libraries), so their .pc files name the file rather than a -l flag.
set(fp_exported_libraries
    binder_ndk
    android.hardware.keymaster-V3-ndk
    android.hardware.biometrics.common-V2-ndk
    android.hardware.biometrics.fingerprint-V2-ndk
    vendor.velka.hardware.biometrics.fingerprint-V1-ndk)
set(fp_description_binder_ndk "Host binder platform: the binder NDK C API over Unix sockets")
set(fp_description_android.hardware.keymaster-V3-ndk "Host stand-in of the keymaster V3 NDK types")
set(fp_description_android.hardware.biometrics.common-V2-ndk
    "Host stand-in of the common biometrics V2 NDK interfaces")
set(fp_description_android.hardware.biometrics.fingerprint-V2-ndk
    "Host stand-in of the fingerprint V2 NDK interfaces")
set(fp_description_vendor.velka.hardware.biometrics.fingerprint-V1-ndk
    "NDK binder bindings of vendor.velka.hardware.biometrics.fingerprint V1")

foreach(lib ${fp_exported_libraries})
    target_compile_features(${lib} PUBLIC cxx_std_17)
    # Installed, each library finds the others beside it: a program linked with a run path to
    # any prefix's library folder then loads them all (a run path does not pass to the
    # libraries a library needs).
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    # The same names inside this build as in an installed prefix.
    add_library(FingerprintNdk::${lib} ALIAS ${lib})

    set(PC_NAME ${lib})
    set(PC_DESCRIPTION "${fp_description_${lib}}")
    set(PC_FILE "$<TARGET_FILE_NAME:${lib}>")
    set(PC_REQUIRES "")
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    # The header-only interface runtime is part of the package's headers; its library is the
    # platform's.
    list(TRANSFORM deps REPLACE "^aidl_runtime$" "binder_ndk")
    list(REMOVE_DUPLICATES deps)
    foreach(dep ${deps})
        if(dep IN_LIST fp_exported_libraries)
            string(APPEND PC_REQUIRES " ${dep}")
        endif()
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc.in @ONLY)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc
        INPUT ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc.in)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

set(fp_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/FingerprintNdk)
install(EXPORT FingerprintNdk NAMESPACE FingerprintNdk:: DESTINATION ${fp_cmake_dir}
    FILE FingerprintNdkTargets.cmake COMPONENT dev)
# The programs' export set of its own: a prefix without the tools still gives the libraries.
if(TARGET fpctl)
    install(EXPORT FingerprintNdkTools NAMESPACE FingerprintNdk:: DESTINATION ${fp_cmake_dir}
        FILE FingerprintNdkToolsTargets.cmake COMPONENT tools)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FingerprintNdkConfig.cmake.in
    ${CMAKE_BINARY_DIR}/FingerprintNdkConfig.cmake INSTALL_DESTINATION ${fp_cmake_dir})
# 1.x releases keep the interface; a 2.0 would be a new package version of the interfaces.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/FingerprintNdkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/FingerprintNdkConfig.cmake
    ${CMAKE_BINARY_DIR}/FingerprintNdkConfigVersion.cmake
    DESTINATION ${fp_cmake_dir} COMPONENT dev)

# Debian packages, one per component: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME velka-fingerprint)
set(CPACK_PACKAGE_VENDOR "Velka")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velka fingerprint team <fingerprint@velka.invalid>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it above each package's own synopsis.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL platform package tools dev testkit debug)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Stripped binaries; their debug symbols (of a build that has them) go to the debug package,
# under /usr/lib/debug/.build-id where debuggers look them up. (CPack's own dbgsym packages
# would also give the library packages ldconfig calls beside their triggers.)
set(CPACK_STRIP_FILES ON)

# Per component: the package name, its section, its synopsis and description, and the
# libraries it ships (whose ldconfig trigger it needs).
set(fp_deb_platform_name velka-binder-host)
set(fp_deb_platform_section libs)
set(fp_deb_platform_description "host binder platform and biometric interface stand-ins
libbinder_ndk for Linux, the device's binder NDK C API over Unix sockets, and
host stand-ins of the platform's biometric interface libraries
(android.hardware.biometrics.*-ndk, android.hardware.keymaster-V3-ndk).")
set(fp_deb_package_name velka-fingerprint-ndk)
set(fp_deb_package_section libs)
set(fp_deb_package_description "NDK binder library of the Velka fingerprint interfaces
vendor.velka.hardware.biometrics.fingerprint-V1-ndk.so: proxies, stubs and
dispatchers of IFingerprint, ISession and IFidoAuthenticationCallback on the
binder NDK.")
set(fp_deb_tools_name velka-fingerprint-tools)
set(fp_deb_tools_section utils)
set(fp_deb_tools_description "command-line client and demo of the fingerprint service
fpctl calls a fingerprint service's operations from a shell or a script and
prints their statuses, results and callbacks; fingerprint-demo-service is a
simulated sensor to try it on.")
set(fp_deb_dev_name velka-fingerprint-dev)
set(fp_deb_dev_section libdevel)
set(fp_deb_dev_description "headers, CMake package and pkg-config files for fingerprint clients
What services and clients of vendor.velka.hardware.biometrics.fingerprint
need to build on the host: the headers of the package, the platform and its
stand-ins, find_package(FingerprintNdk) and one pkg-config file per library.")
set(fp_deb_testkit_name velka-fingerprint-testkit)
set(fp_deb_testkit_section libdevel)
set(fp_deb_testkit_description "test kit for authors of a fingerprint service
Bases that answer unsupported and OK, a recording session callback with typed
waits, one GoogleTest body run on three paths (in process, over a socket, in a
child process), the fingerprint-conformance suite and a typed fuzz harness.")
set(fp_deb_debug_name velka-fingerprint-dbg)
set(fp_deb_debug_section debug)
set(fp_deb_debug_description "debug symbols of the fingerprint libraries and tools
The separate debug symbols of libbinder_ndk, the interface libraries, the test
kit, fpctl and fingerprint-demo-service, found by their build ids.")
set(fp_deb_platform_binaries binder_ndk android.hardware.keymaster-V3-ndk
    android.hardware.biometrics.common-V2-ndk android.hardware.biometrics.fingerprint-V2-ndk)
set(fp_deb_package_binaries vendor.velka.hardware.biometrics.fingerprint-V1-ndk)
set(fp_deb_tools_binaries fpctl fingerprint-demo-service)
set(fp_deb_dev_binaries "")
set(fp_deb_testkit_binaries fingerprint-conformance)
set(fp_deb_debug_binaries "")

# A native package's changelog and man pages go compressed (gzip -n: the same bytes each build).
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    ${CMAKE_BINARY_DIR}/debian/fingerprint-demo-service.1.gz
    ${CMAKE_BINARY_DIR}/debian/fingerprint-conformance.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/fingerprint-demo-service.1
            > ${CMAKE_BINARY_DIR}/debian/fingerprint-demo-service.1.gz
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/fingerprint-conformance.1
            > ${CMAKE_BINARY_DIR}/debian/fingerprint-conformance.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_SOURCE_DIR}/packaging/fingerprint-demo-service.1
            ${PROJECT_SOURCE_DIR}/packaging/fingerprint-conformance.1
    COMMENT "Compressing the changelog and the programs' man pages")
add_custom_target(debian-docs ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz
    ${CMAKE_BINARY_DIR}/debian/fingerprint-demo-service.1.gz
    ${CMAKE_BINARY_DIR}/debian/fingerprint-conformance.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/fingerprint-demo-service.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${CMAKE_BINARY_DIR}/debian/fingerprint-conformance.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT testkit)

# The binaries of each package, for the Depends the packaging computes from them.
set(fp_deb_binary_lists "")
foreach(component platform package tools dev testkit debug)
    string(TOUPPER ${component} COMPONENT)
    set(name ${fp_deb_${component}_name})
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${name})
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_SECTION ${fp_deb_${component}_section})
    set(CPACK_DEBIAN_${COMPONENT}_DESCRIPTION "${fp_deb_${component}_description}")
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
    set(files "")
    foreach(target ${fp_deb_${component}_binaries})
        if(TARGET ${target})
            string(APPEND files " \"$<TARGET_FILE:${target}>\"")
        endif()
    endforeach()
    string(APPEND fp_deb_binary_lists "set(fp_deb_${component}_files${files})\n")
    string(APPEND fp_debug_files "${files}")
    string(APPEND fp_deb_binary_lists "set(fp_deb_${component}_name ${name})\n")
endforeach()
# The debug symbols of every binary, as objcopy keeps them apart, named by build id.
install(CODE "
    foreach(binary ${fp_debug_files})
        execute_process(COMMAND readelf -n \${binary} OUTPUT_VARIABLE notes)
        if(NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
            message(FATAL_ERROR \"\${binary} has no build id\")
        endif()
        set(debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
        get_filename_component(dir \${debug} DIRECTORY)
        file(MAKE_DIRECTORY \${dir})
        execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections \${binary} \${debug}
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR \"objcopy --only-keep-debug \${binary} failed\")
        endif()
        file(CHMOD \${debug} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()" COMPONENT debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS
    "velka-fingerprint-tools (= ${PROJECT_VERSION}), velka-fingerprint-ndk (= ${PROJECT_VERSION}), velka-binder-host (= ${PROJECT_VERSION})")

# What lintian says of the device's library names, answered where the packages ship them.
foreach(component platform package)
    set(name ${fp_deb_${component}_name})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/${name}.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${name} COMPONENT ${component})
endforeach()

# Libraries in a public directory run ldconfig when installed and removed.
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
# Headers and CMake files name every library: the dev package needs the libraries of this
# version.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "velka-fingerprint-ndk (= ${PROJECT_VERSION}), velka-binder-host (= ${PROJECT_VERSION})")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian/binaries.cmake CONTENT "${fp_deb_binary_lists}")
# cpack runs this before it packages: the Depends of each package with binaries, from them.
configure_file(${PROJECT_SOURCE_DIR}/cmake/DebianDepends.cmake.in
    ${CMAKE_BINARY_DIR}/debian/DebianDepends.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/DebianDepends.cmake)
include(CPack)

# Everything `cmake --install` copies, for a build of only some targets (scripts/demo): the
# binaries and what is made from them.
add_custom_target(installable DEPENDS debian-docs)
foreach(component platform package tools)
    foreach(target ${fp_deb_${component}_binaries})
        if(TARGET ${target})
            add_dependencies(installable ${target})
        endif()
    endforeach()
endforeach()
foreach(target fpctl-man fpctl-completion)
    if(TARGET ${target})
        add_dependencies(installable ${target})
    endif()
endforeach()

# Sanitizer builds leave the libraries needing their runtime, which a plain downstream build
# does not link: the packages are checked from an ordinary build.
if(FP_BUILD_TESTS AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME packaging.debian
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/test_debian.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(packaging.debian PROPERTIES LABELS packaging TIMEOUT 300)
endif()

# Android.bp lists the package library's sources and dependencies by hand; this test fails as
# soon as they and src/CMakeLists.txt part.
if(FP_BUILD_TESTS)
    set(fp_package vendor.velka.hardware.biometrics.fingerprint-V1-ndk)
    get_target_property(fp_package_sources ${fp_package} SOURCES)
    get_target_property(fp_package_dir ${fp_package} SOURCE_DIR)
    file(RELATIVE_PATH fp_package_reldir ${PROJECT_SOURCE_DIR} ${fp_package_dir})
    list(TRANSFORM fp_package_sources PREPEND ${fp_package_reldir}/)
    get_target_property(fp_package_libraries ${fp_package} LINK_LIBRARIES)
    add_test(NAME packaging.android_bp
        COMMAND ${CMAKE_COMMAND} -DBP=${PROJECT_SOURCE_DIR}/Android.bp -DMODULE=${fp_package}
                "-DSOURCES=${fp_package_sources}" "-DLIBRARIES=${fp_package_libraries}"
                -P ${PROJECT_SOURCE_DIR}/cmake/check_android_bp.cmake)
    set_tests_properties(packaging.android_bp PROPERTIES LABELS packaging)
endif()
